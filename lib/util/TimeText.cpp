#include "util/TimeText.h"

string NLS_Time_r(time_t t) {
  char buf[64] = {0};
  struct tm tm;
  if (!localtime_r(&t, &tm) || strftime(buf, sizeof buf, "%c", &tm) == 0) return string();
  return string(buf);
}

string time_text(time_t t) { return t ? NLS_Time_r(t) : string("UNKNOWN"); }
