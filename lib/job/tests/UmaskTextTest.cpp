#include <gtest/gtest.h>

#include "job/UmaskText.h"

namespace {

TEST(UmaskTextTest, MasksAndTheirTexts) {
  const struct {
    mode_t mask;
    const char* text;
  } cases[] = {
      {0, "---------"},    {022, "----W--W-"},  {027, "----W-RWX"},  {077, "---RWXRWX"},
      {0400, "R--------"}, {0001, "--------X"}, {0777, "RWXRWXRWX"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(umask_text::format(c.mask).c_str(), c.text) << std::oct << c.mask;
    mode_t got = 01234;
    ASSERT_TRUE(umask_text::parse(string(c.text), got)) << c.text;
    EXPECT_EQ(got, c.mask) << c.text;
  }
  // Only the permission bits have a place in the text.
  EXPECT_STREQ(umask_text::format(07022).c_str(), "----W--W-");
}

TEST(UmaskTextTest, EveryMaskComesBackFromItsText) {
  for (mode_t m = 0; m <= 0777; ++m) {
    mode_t got = 01000;
    ASSERT_TRUE(umask_text::parse(umask_text::format(m), got)) << std::oct << m;
    EXPECT_EQ(got, m);
  }
}

TEST(UmaskTextTest, MalformedTextsAreRefused) {
  const char* cases[] = {
      "",            // no text at all
      "022",         // the octal digits of the mask
      "0022",        //
      "----W--W",    // one character short
      "----W--W--",  // one character long
      "----w--w-",   // lower case
      "rw-r--r--",   // the permissions, not the mask
      "----X--W-",   // a letter in another letter's place
      "    W  W ",   // blanks for clear bits
      "000000022",   // digits
  };
  for (const char* text : cases) {
    mode_t mask = 0123;
    EXPECT_FALSE(umask_text::parse(string(text), mask)) << '"' << text << '"';
    EXPECT_EQ(mask, 0123u) << "left untouched by \"" << text << '"';
  }
}

}  // namespace
