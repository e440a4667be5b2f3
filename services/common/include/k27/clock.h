// The wall clock and the local calendar day, in one place so that every record, usage row and
// daily cap agrees on what "now" and "today" mean.
#pragma once

#include <cstdint>
#include <string>

namespace k27 {

// Milliseconds since the Unix epoch.
int64_t now_ms();
// The local date as YYYY-MM-DD: the key of the daily usage rows.
std::string today();
// Local midnight of today, in milliseconds since the Unix epoch.
int64_t day_start_ms();

}  // namespace k27
