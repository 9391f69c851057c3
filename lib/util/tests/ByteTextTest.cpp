/*
 * Renders byte counts in two ways and compares both with one table: one form keeps three decimals,
 * the other drops trailing zeros, and the unit is the same in both.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "util/ByteText.h"

namespace {

TEST(ByteTextTest, AmountsTakeTheLargestUnitThatKeepsThemAtOneOrMore) {
  struct Case {
    int64_t bytes;
    const char* three_decimals;
    const char* trimmed;
  };
  // 1024 * 1024 - 1 bytes are 1023.99902 kb, which stays in kb and isn't rounded up to 1 mb. A
  // negative amount prints as zero.
  const Case cases[] = {
      {-5, "0 b", "0 b"},
      {0, "0 b", "0 b"},
      {1023, "1023 b", "1023 b"},
      {1024, "1.000 kb", "1 kb"},
      {1536, "1.500 kb", "1.5 kb"},
      {1024 * 1024 - 1, "1023.999 kb", "1023.999 kb"},
      {2 * 1024 * 1024, "2.000 mb", "2 mb"},
      {int64_t{5} << 30, "5.000 gb", "5 gb"},
      {int64_t{3} << 40, "3.000 tb", "3 tb"},
      {int64_t{1} << 50, "1.000 pb", "1 pb"},
      // eb is the largest unit: the number grows past 1024 there.
      {INT64_MAX, "8.000 eb", "8 eb"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(AbbreviatedByteFormat2(c.bytes).c_str(), c.three_decimals) << c.bytes;
    EXPECT_STREQ(AbbreviatedByteFormat3(c.bytes).c_str(), c.trimmed) << c.bytes;
  }
}

}  // namespace
