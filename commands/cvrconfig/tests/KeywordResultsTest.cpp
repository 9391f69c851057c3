// The keyword display's results as cvrconfig prints them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KeywordResults.h"
#include "util/testing/CaptureLog.h"

namespace {

TEST(KeywordResultsTest, EachResultPrintsWhereItsValueComesFrom) {
  struct Case {
    const char* result;
    const char* printed;
  } cases[] = {
      {"default:MAX_STARTERS=4", "MAX_STARTERS = 4\n"},
      {"DEFAULT:MAX_STARTERS=NULL", "No configured default value has been set for MAX_STARTERS.\n"},
      {"hostA:MAX_STARTERS=NULL", "No configured value has been set for MAX_STARTERS on hostA.\n"},
      {"hostA:MAX_STARTERS=3", "hostA:MAX_STARTERS = 3\n"},
      {"hostA:MAX_STARTERS=#rack#6",
       "No configured value has been set for MAX_STARTERS on hostA.\nThe configured value from machine group "
       "rack "
       "6 is used.\n"},
      {"hostA:MAX_STARTERS=#default#4",
       "No configured value has been set for MAX_STARTERS on hostA.\nThe configured default value: 4 is "
       "used.\n"},
      {"hostA:MAX_STARTERS=#rack#", "No configured value has been set for MAX_STARTERS on hostA.\n"},
      {"hostA:FEATURE=a=b", "hostA:FEATURE = a=b\n"},
      {"no equals sign", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.result;
    char* results[] = {text.data(), nullptr};
    CaptureLog log(D_ALWAYS);
    print_keyword_results(results);
    EXPECT_EQ(log.text(), c.printed) << c.result;
  }
}

}  // namespace
