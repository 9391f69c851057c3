/*
 * Scales a byte count by 1024 into a unit and prints it, with or without trailing zeros.
 */
#include "util/ByteText.h"

#include <cinttypes>

namespace {

string abbreviated(int64_t bytes, bool trim) {
  if (bytes < 1024) return string::format("%" PRId64 " b", bytes < 0 ? 0 : bytes);
  static const char* units[] = {"kb", "mb", "gb", "tb", "pb", "eb"};
  double v = static_cast<double>(bytes) / 1024.0;
  int u = 0;
  while (v >= 1024.0 && u < 5) {
    v /= 1024.0;
    ++u;
  }
  string n = string::format("%.3f", v);
  if (trim) {
    // The decimal point stops this loop, so "10.000" shrinks to "10." and then "10", keeping its
    // whole-number zero.
    int len = n.length();
    while (len > 0 && n[len - 1] == '0') --len;
    if (len > 0 && n[len - 1] == '.') --len;
    n = n.substr(0, len);
  }
  return n + " " + units[u];
}

}  // namespace

string AbbreviatedByteFormat2(int64_t bytes) {
  return abbreviated(bytes, false);
}

string AbbreviatedByteFormat3(int64_t bytes) {
  return abbreviated(bytes, true);
}
