/*
 * Checks file_tail_lines, which puts the last lines of a file, oldest first, into the caller's
 * vector. Temporary files cover empty, short and long logs, a bound on the bytes read, and paths
 * that can't be read. A successful call replaces what the vector held; a refused one leaves it
 * alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/FileTail.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

TEST(FileTailTest, LastLinesOldestFirst) {
  TempDir dir("filetail");
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "line " + std::to_string(i) + " of the log\n";
  // A final line end closes the last line and doesn't open another empty one: three lines of
  // "a\n\n\nb\n" are "", "" and "b".
  struct Case {
    const char* what;
    std::string text;
    int lines;
    std::vector<std::string> want;
  } cases[] = {
      {"empty file", "", 5, {}},
      {"fewer lines than asked", "a\nb\n", 5, {"a", "b"}},
      {"exactly as many", "a\nb\nc\n", 3, {"a", "b", "c"}},
      {"no line end at the end", "a\nb\nc", 2, {"b", "c"}},
      {"empty lines count", "a\n\n\nb\n", 3, {"", "", "b"}},
      {"none asked", "a\nb\n", 0, {}},
      {"over several blocks",
       many,
       3,
       {"line 2997 of the log", "line 2998 of the log", "line 2999 of the log"}},
  };
  for (const Case& c : cases) {
    std::string path = dir.file("log");
    write_file(path, c.text);
    // The old entry must vanish even when the file is empty or no lines are asked for.
    std::vector<std::string> got{"untouched"};
    ASSERT_TRUE(file_tail_lines(path.c_str(), c.lines, got)) << c.what;
    EXPECT_EQ(got, c.want) << c.what;
  }
  // A long tail: the 20 last of 3000 lines that span blocks of reading.
  write_file(dir.file("log"), many);
  std::vector<std::string> got;
  ASSERT_TRUE(file_tail_lines(dir.file("log").c_str(), 2000, got));
  ASSERT_EQ(got.size(), 2000u);
  // The numbering starts at 0, so the last 2000 of 3000 lines begin at 1000.
  EXPECT_EQ(got.front(), "line 1000 of the log");
  EXPECT_EQ(got.back(), "line 2999 of the log");
}

TEST(FileTailTest, ReadingStopsAtTheByteBound) {
  TempDir dir("filetail");
  std::string path = dir.file("log");
  write_file(path, std::string(100, 'x') + "\nshort\n");
  std::vector<std::string> got;
  // Of the last 20 bytes "short\n" takes 6 and the line end before it 1, which leaves 13 of the
  // 100 x's.
  ASSERT_TRUE(file_tail_lines(path.c_str(), 5, got, 20));
  // The cut line starts where the reading began.
  EXPECT_EQ(got, (std::vector<std::string>{std::string(13, 'x'), "short"}));
}

TEST(FileTailTest, WhatCannotBeReadIsRefused) {
  TempDir dir("filetail");
  std::vector<std::string> got{"kept"};
  EXPECT_FALSE(file_tail_lines(dir.file("missing").c_str(), 5, got));
  EXPECT_FALSE(file_tail_lines(dir.path().c_str(), 5, got)) << "a directory";
  EXPECT_EQ(got, std::vector<std::string>{"kept"});
}

}  // namespace
