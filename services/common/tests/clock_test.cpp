#include <gtest/gtest.h>
#include <glib.h>

#include "k27/clock.h"

using namespace k27;

// Usage rows are keyed by today() while turn counts start at day_start_ms(): both must name the
// same local day, or a daily cap would count one day's spending against another day's turns.
TEST(Clock, TodayAndDayStartNameTheSameLocalDay) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string day = today();
    const int64_t start = day_start_ms();
    const int64_t now = now_ms();
    if (today() != day) continue;  // crossed midnight while reading; read again

    g_autoptr(GDateTime) local = g_date_time_new_from_unix_local(start / 1000);
    g_autofree gchar* start_day = g_date_time_format(local, "%Y-%m-%d");
    g_autofree gchar* start_time = g_date_time_format(local, "%H:%M:%S");
    EXPECT_EQ(day, start_day);
    EXPECT_STREQ(start_time, "00:00:00");
    EXPECT_EQ(start % 1000, 0);
    EXPECT_LE(start, now);
    EXPECT_LT(now - start, 25LL * 3600 * 1000);  // a day that leaves summer time lasts 25 hours
    return;
  }
  FAIL() << "the day kept changing while it was read";
}
