/*
 * Runs escape_text over a table of byte strings. Printable ASCII and well-formed UTF-8 come back
 * unchanged, while control bytes, backslashes and malformed sequences turn into visible escapes.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/EscapeText.h"

namespace {

TEST(EscapeTextTest, ControlBytesAndBrokenUtf8PrintEscapedAndPrintableTextAsItIs) {
  // The input is a std::string because "a\0b" would end at its NUL as a C string.
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  // Doubling the backslash keeps the output unambiguous: a typed \x1b comes out as \\x1b, a real
  // ESC byte as \x1b. A malformed sequence is escaped byte by byte and doesn't swallow what
  // follows, so the z after e6 97 still prints as z.
  const Case cases[] = {
      {"empty", "", ""},
      {"plain ASCII", "job_1 (test) ~/a-b.c", "job_1 (test) ~/a-b.c"},
      {"a colour sequence", "x\x1b[31mred\x1b[0m", "x\\x1b[31mred\\x1b[0m"},
      {"a window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"tab, newline, return", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"other C0 bytes and DEL", std::string("\x01\x08\x0b\x0c\x1f\x7f", 6),
       "\\x01\\x08\\x0b\\x0c\\x1f\\x7f"},
      {"an embedded NUL", std::string("a\0b", 3), "a\\x00b"},
      {"the backslash", "a\\x1b", "a\\\\x1b"},
      {"two-byte UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"three-byte UTF-8", "\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"the first character after the C1 controls", "\xc2\xa0", "\xc2\xa0"},
      {"a C1 control sequence introducer", "\xc2\x9bm", "\\xc2\\x9bm"},
      {"a raw 8-bit control byte", "\x9bm", "\\x9bm"},
      {"a stray continuation byte", "a\x80z", "a\\x80z"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"an overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"a sequence cut off by the end", "ab\xe6\x97", "ab\\xe6\\x97"},
      {"a sequence cut off by ASCII", "\xe6\x97z", "\\xe6\\x97z"},
      {"bytes that never start UTF-8", "\xfe\xff", "\\xfe\\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_text(c.in), c.out) << c.what;
}

TEST(EscapeTextTest, ANullTextIsEmpty) {
  EXPECT_EQ(escape_text(static_cast<const char*>(nullptr)), "");
  // A C string gets the same escapes as a std::string.
  EXPECT_EQ(escape_text("a\x1b"), "a\\x1b");
}

}  // namespace
