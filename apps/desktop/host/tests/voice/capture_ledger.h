// The ledger of sample-exact capture comparisons. A comparison cannot be judged when the capture
// overran (audio is lost by design), so such a test is skipped; the ledger keeps every verdict so
// that a check at the end of the run can say how many were skipped and why, and fail the run
// when none was compared at all. CTest names the ledger file in K27_CAPTURE_LEDGER; without it
// (a test binary run by hand) nothing is recorded and a skip only prints its reason.
#pragma once

#include <optional>
#include <string>

#include "voice_test_support.h"

namespace k27::voice_test {

// Records this test's comparison as judged, or as skipped with its reason, which it returns.
std::optional<std::string> record_capture_comparison(const FakeCard& card);

}  // namespace k27::voice_test
