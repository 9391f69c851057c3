/*
 * Checks the text ScaledNumber prints for a value and unit, and that the value converts back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "util/ScaledNumber.h"

namespace {

TEST(ScaledNumberTest, PrintsDecimalPrefixesWithThreeDecimalsAboveAThousand) {
  struct Case {
    int64_t value;
    const char* unit;
    const char* text;
  } cases[] = {
      {0, "B", "0 B"},
      {999, "B", "999 B"},
      {1000, "B", "1.000 KB"},
      {1048576, "B", "1.049 MB"},
      {262144, "B", "262.144 KB"},
      {12345, "", "12.345 K"},
      {999, "", "999"},
      {999999, "B", "999.999 KB"},
      // Rounding that reaches 1000 moves to the next prefix.
      {9999995, "B", "10.000 MB"},
      {999999999, "B", "1.000 GB"},
      {5000000000LL, "B", "5.000 GB"},
      {INT64_MAX, "B", "9.223 EB"},
      {-1500, "B", "-1.500 KB"},
      {-7, nullptr, "-7"},
  };
  // 1048576 is 1.048576 million and rounds to 1.049 MB; 999999999 would round to 1000.000 MB, so
  // it prints as 1.000 GB.
  for (const Case& c : cases)
    EXPECT_STREQ(ScaledNumber(c.value, c.unit).format(ScaledNumber::DECIMAL).c_str(), c.text) << c.value;
}

TEST(ScaledNumberTest, GivesItsValueBackExactly) {
  // 4294967297 is 2^32 + 1, which 32 bits would cut to 1; INT64_MAX would not survive a double.
  for (int64_t v : {int64_t{0}, int64_t{4294967297LL}, INT64_MAX, INT64_MIN})
    EXPECT_EQ(static_cast<int64_t>(ScaledNumber(v, "B")), v);
}

}  // namespace
