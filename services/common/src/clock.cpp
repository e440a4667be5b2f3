/*
 * Wall-clock helpers over GLib: a timestamp in milliseconds, and the local calendar day as text or
 * as its starting moment.
 */
#include "k27/clock.h"

#include <glib.h>

namespace k27 {

int64_t now_ms() { return g_get_real_time() / 1000; }

std::string today() {
  g_autoptr(GDateTime) now = g_date_time_new_now_local();
  g_autofree gchar* text = g_date_time_format(now, "%Y-%m-%d");
  return text;
}

// Local midnight as UTC epoch milliseconds: at UTC+2, 22:00 UTC the day before.
int64_t day_start_ms() {
  g_autoptr(GDateTime) now = g_date_time_new_now_local();
  g_autoptr(GDateTime) start = g_date_time_new_local(g_date_time_get_year(now), g_date_time_get_month(now),
                                                     g_date_time_get_day_of_month(now), 0, 0, 0);
  return g_date_time_to_unix(start) * 1000;
}

}  // namespace k27
