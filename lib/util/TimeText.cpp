/*
 * Turns times and durations into text; a time that cannot be converted gives an empty text.
 */
#include "util/TimeText.h"

#include <cinttypes>

string NLS_Time_r(time_t t) {
  char buf[64] = {0};
  struct tm tm;
  if (!localtime_r(&t, &tm) || strftime(buf, sizeof buf, "%c", &tm) == 0) return string();
  return string(buf);
}

string time_text(time_t t) { return t ? NLS_Time_r(t) : string("UNKNOWN"); }

string FormatTimeLimit(int64_t seconds) {
  if (seconds < 0) return "unlimited";
  // Hours are not folded into days: 3725 gives "01:02:05 (3725 seconds)", 360000 starts with
  // "100:00:00".
  return string::format("%02" PRId64 ":%02d:%02d (%" PRId64 " seconds)", seconds / 3600,
                        static_cast<int>((seconds % 3600) / 60), static_cast<int>(seconds % 60), seconds);
}
