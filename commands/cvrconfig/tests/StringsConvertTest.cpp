// How strings_convert regroups the words of -c into keyword=value items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CvrConfigOptions.h"
#include "StringsConvert.h"
#include "dbconfig/CvrConfig.h"

namespace {

TEST(StringsConvertTest, WordsBecomeOneItemPerKey) {
  using V = std::vector<std::string>;
  struct Case {
    V words;
    bool null;
    V items;
  } cases[] = {
      {{"MAX_JOB", "=", "10", "CLASS=small"}, false, {"MAX_JOB = 10", "CLASS=small "}},
      {{"A=1"}, false, {"A=1 "}},
      {{"A", "=", "1", "B", "=", "2"}, false, {"A = 1", "B = 2 "}},
      {{"KEY=A<=5"}, false, {"KEY=A<=5 "}},
      {{"KEY=A!=5", "K2=B>=6"}, false, {"KEY=A!=5", "K2=B>=6 "}},
      {{"machine=node1", "MAX_STARTERS=4"}, false, {"machine=node1", "MAX_STARTERS=4 "}},
      {{"KEY=a", "b", "c"}, false, {"KEY=a b c "}},
      // No key before the value words, a comparison with no key, a text
      // that begins with the delimiter, no words at all.
      {{"A", "B=1"}, true, {}},
      {{"A<=5"}, true, {}},
      {{"=5"}, true, {}},
      {{"=", "5"}, true, {}},
      {{}, true, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.words;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    char** items = strings_convert(argv.data(), '=');
    std::string what = ::testing::PrintToString(c.words);
    if (c.null) {
      EXPECT_EQ(items, nullptr) << what;
    } else {
      ASSERT_NE(items, nullptr) << what;
      V got;
      for (char** p = items; *p; ++p) got.emplace_back(*p);
      EXPECT_EQ(got, c.items) << what;
    }
    cvr_config_free(&items);
  }
}

TEST(StringsConvertTest, ItemsWithoutTheDelimiterGetOne) {
  std::string w = "A=B=C";
  char* argv[] = {w.data(), nullptr};
  char** items = strings_convert(argv, '=');
  ASSERT_NE(items, nullptr);
  std::vector<std::string> got;
  for (char** p = items; *p; ++p) got.emplace_back(*p);
  EXPECT_EQ(got, (std::vector<std::string>{"A=", "B=C "}));
  cvr_config_free(&items);
}

}  // namespace
