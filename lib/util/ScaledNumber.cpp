#include "util/ScaledNumber.h"

#include <cinttypes>

namespace {
constexpr const char* kPrefixes[] = {"", "K", "M", "G", "T", "P", "E"};
constexpr int kLargestPrefix = 6;
}  // namespace

ScaledNumber::ScaledNumber(int64_t value, const char* unit) : value_(value), unit_(unit) {}

string ScaledNumber::format(Base b) const {
  const long double base = static_cast<int>(b);
  // long double holds every int64_t exactly, so the division alone rounds.
  long double magnitude = value_ < 0 ? -static_cast<long double>(value_) : static_cast<long double>(value_);
  const char* sign = value_ < 0 ? "-" : "";
  if (magnitude < base) {
    if (unit_.empty()) return string::format("%" PRId64, value_);
    return string::format("%" PRId64 " %s", value_, unit_.c_str());
  }
  int prefix = 0;
  long double scaled = magnitude;
  // Thousandths, rounded: the prefix moves up when the rounding reaches 1000.
  while (prefix < kLargestPrefix &&
         (scaled >= base || static_cast<int64_t>(scaled * 1000 + 0.5L) >= 1000 * base)) {
    scaled /= base;
    ++prefix;
  }
  return string::format("%s%.3Lf %s%s", sign, scaled, kPrefixes[prefix], unit_.c_str());
}
