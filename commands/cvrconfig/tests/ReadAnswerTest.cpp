// The y/n answers of the initialisation's questions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ReadAnswer.h"
#include "util/testing/CaptureLog.h"

namespace {

TEST(ReadAnswerTest, FirstCharacterOfALineAnswersAndTheEndOfInputIsNo) {
  struct Case {
    const char* input;
    char answer;
    int prompts;        // "Enter y or n: " printed
    const char* after;  // what is left to read
  } cases[] = {
      {"y\n", 'y', 0, ""},
      {"Y\n", 'y', 0, ""},
      {"yes\nnext\n", 'y', 0, "next\n"},
      {"No thanks\n", 'n', 0, ""},
      {"maybe\n\nY\nrest", 'y', 2, "rest"},
      {"y", 'y', 0, ""},
      {"", 'n', 0, ""},
      {"what\n", 'n', 1, ""},
      {"what", 'n', 0, ""},
  };
  for (const Case& c : cases) {
    FILE* in = tmpfile();
    ASSERT_NE(in, nullptr);
    fputs(c.input, in);
    rewind(in);
    CaptureLog log(D_ALWAYS);
    EXPECT_EQ(read_answer(in), c.answer) << c.input;
    std::string left;
    for (int ch; (ch = fgetc(in)) != EOF;) left += static_cast<char>(ch);
    fclose(in);
    EXPECT_EQ(left, c.after) << c.input;
    std::string printed = log.text();
    int prompts = 0;
    for (size_t at = 0; (at = printed.find("Enter y or n: ", at)) != std::string::npos; ++at) ++prompts;
    EXPECT_EQ(prompts, c.prompts) << c.input;
  }
}

}  // namespace
