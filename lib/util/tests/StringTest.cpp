/*
 * Checks string at its edges: lengths around 23 characters, comparison, arguments that point into
 * the string itself, cutting and formatting.
 */
#include "util/String.h"

#include <gtest/gtest.h>

TEST(StringTest, InlineUpTo23CharactersHeapBeyond) {
  string a("abcdefghijklmnopqrstuvw");  // 23
  string b("abcdefghijklmnopqrstuvwx");  // 24
  EXPECT_EQ(a.length(), 23);
  EXPECT_EQ(b.length(), 24);
  string c(b);
  EXPECT_TRUE(c == b);
  c = a;
  EXPECT_TRUE(c == "abcdefghijklmnopqrstuvw");
}

TEST(StringTest, EqualityFollowsStrcmpx) {
  struct Case {
    const char* a;
    const char* b;
    bool eq;
  } cases[] = {{"", "", true}, {"x", "x", true}, {"x", "y", false}, {"ab", "abc", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(string(c.a) == string(c.b), c.eq) << c.a << " vs " << c.b;
    EXPECT_EQ(string(c.a) == c.b, c.eq);
    EXPECT_EQ(string(c.a) != c.b, !c.eq);
    EXPECT_EQ(strcmpx(c.a, c.b) == 0, c.eq);
  }
  // A null pointer compares equal to an empty string.
  EXPECT_EQ(strcmpx(nullptr, ""), 0);
}

TEST(StringTest, SelfAppendAndAliasing) {
  string s("0123456789");
  s += s;
  EXPECT_TRUE(s == "01234567890123456789");
  // The argument points into the buffer being extended, so its text must be read before that
  // buffer is replaced: 20 + 20 = 40.
  s += s.c_str();
  EXPECT_EQ(s.length(), 40);
  // Source and target overlap; the last 40 - 30 = 10 characters remain.
  s = s.c_str() + 30;
  EXPECT_TRUE(s == "0123456789");
}

TEST(StringTest, StrcutKeepsTextBeforeNthOccurrence) {
  string h("node1.cluster.example");
  h.strcut('.', 1);
  EXPECT_TRUE(h == "node1");
  string n("plain");
  n.strcut('.', 1);
  EXPECT_TRUE(n == "plain");
}

TEST(StringTest, FormatGrowsPastSmallBuffer) {
  // Pads 7 with zeros to 300 characters, so the digit is at index 299.
  string big = string::format("%0300d", 7);
  EXPECT_EQ(big.length(), 300);
  EXPECT_EQ(big[299], '7');
}
