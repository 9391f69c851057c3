/*
 * Checks a typed date piece by piece and writes it as digits, which time_cvt later turns into a
 * time value.
 */
#include "api/common/CmdDate.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Reads 1 to max_digits digits from *p; answers -1 when there are none or
// more than max_digits.
int digits(const char*& p, int max_digits, int& count) {
  int v = 0;
  count = 0;
  while (isdigit(static_cast<unsigned char>(*p))) {
    // With a limit of 2, "123" fails at its third digit instead of being read as 12.
    if (++count > max_digits) return -1;
    v = v * 10 + (*p++ - '0');
  }
  return count ? v : -1;
}

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

}  // namespace

int get_start_date(const char* word, char (&buffer)[kCmdDateDigits + 1]) {
  if (!word) return 1;
  const char* p = word;
  int n = 0;
  int month = digits(p, 2, n);
  if (month < 0 || *p++ != '/') return 1;
  int day = digits(p, 2, n);
  if (day < 0 || *p++ != '/') return 1;
  int year = digits(p, 4, n);
  if (year < 0 || *p != '\0' || (n != 2 && n != 4)) return 1;
  // The number of digits decides, not the value: "68" becomes 2068, but "0068" stays year 68.
  if (n == 2) year += year <= 68 ? 2000 : 1900;
  if (month < 1 || month > 12 || day < 1 || day > days_in(month, year)) return 1;
  char text[48];
  // The last four digits are taken over from the buffer, so the time of day survives. With zeros
  // there, "3/7/24" gives "202403070000". Building the text apart keeps the buffer unchanged until
  // all checks have passed.
  snprintf(text, sizeof text, "%04d%02d%02d%.4s", year, month, day, buffer + 8);
  memcpy(buffer, text, kCmdDateDigits);
  buffer[kCmdDateDigits] = '\0';
  return 0;
}

time_t time_cvt(const char (&buffer)[kCmdDateDigits + 1]) {
  int v[kCmdDateDigits];
  for (int i = 0; i < kCmdDateDigits; ++i) {
    if (!isdigit(static_cast<unsigned char>(buffer[i]))) return -1;
    v[i] = buffer[i] - '0';
  }
  struct tm tm = {};
  tm.tm_year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3] - 1900;
  tm.tm_mon = v[4] * 10 + v[5] - 1;
  tm.tm_mday = v[6] * 10 + v[7];
  tm.tm_hour = v[8] * 10 + v[9];
  tm.tm_min = v[10] * 10 + v[11];
  // A negative value lets mktime find out whether daylight saving time applies on that day.
  tm.tm_isdst = -1;
  // Without this check mktime would turn month 00 into December of the year before.
  if (tm.tm_mon < 0 || tm.tm_mday < 1) return -1;
  time_t t = mktime(&tm);
  return t < 0 ? -1 : t;
}
