/*
 * Exercises small helpers for command programs: an escaped copy of a text, a zero-filled block and
 * two messages that end the process. The copies and blocks are heap memory that the caller
 * releases with free().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "api/common/CommandSupport.h"

namespace {

TEST(CommandSupportTest, EscapedCopiesKeepPrintableTextAndEscapeTheRest) {
  // A null text gives an empty copy, not null. The backslash is doubled so that it cannot be
  // confused with an escape.
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"node1.example (idle)", "node1.example (idle)"},
      {"a\\b", "a\\\\b"},
      {"x\x1b[31mred", "x\\x1b[31mred"},
      {"two\nlines", "two\\nlines"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    char* copy = CommandEscapedCopy(c.in, "test");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, c.out) << (c.in ? c.in : "(null)");
    EXPECT_NE(copy, c.in);
    free(copy);
  }
}

TEST(CommandSupportTest, ZeroAllocationIsZeroFilled) {
  auto* block = static_cast<unsigned char*>(CommandZeroAlloc(64, "test"));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0) << i;
  free(block);
}

TEST(CommandSupportTest, TheEndingMessagesExitWithOne) {
  // Each call runs in a child process, so its exit does not end the test program.
  EXPECT_EXIT(CommandOutOfMemory("test"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(CommandInternalErrors("test"), ::testing::ExitedWithCode(1), "");
}

}  // namespace
