// ScaledNumber is a count with a unit label, printed in decimal prefixes for
// messages: "999 B", "1.049 MB", "12.345 K" (a count without unit). Values
// below 1000 in magnitude print as they are; larger ones are divided by the
// largest power of 1000 (K, M, G, T, P, E) that leaves less than 1000 after
// rounding to three decimals, and print with three decimals. The sign is
// kept. The number itself is never changed: the conversion to int64_t gives
// it back exactly.
//
// A plain value object: copy it freely; const use is thread-safe.
#pragma once

#include <cstdint>

#include "util/String.h"

class ScaledNumber {
 public:
  // The base of the prefixes; only decimal prefixes are printed.
  enum Base { DECIMAL = 1000 };

  // unit may be null or empty: the value prints with the prefix alone.
  ScaledNumber(int64_t value, const char* unit);

  string format(Base base) const;
  operator int64_t() const { return value_; }

 private:
  int64_t value_;
  string unit_;
};
