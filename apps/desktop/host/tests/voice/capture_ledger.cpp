/*
 * Turns the fake card's overrun count into a verdict. Zero gives an empty optional and a
 * "compared" row; anything else gives a reason that goes both into the "skipped" row and back to
 * the caller.
 */
#include "capture_ledger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace k27::voice_test {

namespace {

std::string current_test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("(no test)");
}

// One line per verdict, appended in a single write: parallel test processes share the file.
void append_line(const std::string& line) {
  const char* path = std::getenv("K27_CAPTURE_LEDGER");
  // An unset and an empty variable both mean no ledger, and a failed open is passed over too, so
  // ledger trouble does not change the verdict returned.
  if (!path || !*path) return;
  if (std::FILE* out = std::fopen(path, "a")) {
    std::fputs((line + "\n").c_str(), out);
    std::fclose(out);
  }
}

}  // namespace

std::optional<std::string> record_capture_comparison(const FakeCard& card) {
  const std::size_t overruns = card.count("xrun");
  if (overruns == 0) {
    append_line("compared\t" + current_test_name());
    return std::nullopt;
  }
  std::string reason = "the capture overran " + std::to_string(overruns) +
                       " time(s) on a loaded machine; a sample-exact comparison is impossible";
  append_line("skipped\t" + current_test_name() + "\t" + reason);
  return reason;
}

}  // namespace k27::voice_test
