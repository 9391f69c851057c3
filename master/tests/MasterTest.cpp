// The master's own rules: the restart budget and the log copies it mails.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Master.h"
#include "util/testing/TempDir.h"

namespace {

// Runs three static helpers of Master over small tables, with no master object. The capped budget
// is fed straight into the interval, so those two are checked as a pair. The log test goes through
// real files in a temporary directory and reads the copy back after each call.
TEST(Master, RestartBudgetIsCappedAndSpreadOverTheHour) {
  struct Case {
    int configured, per_hour, interval_ms;
  } cases[] = {
      {0, 0, 32767}, {7, 7, 514285}, {120, 120, 30000}, {200, 120, 30000}, {-3, 0, 32767},
  };
  for (const Case& c : cases) {
    // The interval is the hour's 3600000 ms divided by the capped budget, rounded down: 7 gives
    // 514285. For 200 the cap of 120 comes first, so the interval is 30000 and not 18000. A
    // negative setting becomes 0, and 0 has its own interval instead of a division.
    int per_hour = Master::cappedRestartsPerHour(c.configured);
    EXPECT_EQ(per_hour, c.per_hour) << c.configured;
    EXPECT_EQ(Master::restartInterval(per_hour), c.interval_ms) << c.configured;
  }
}

TEST(Master, SaysWhichRestartLimitIsInUse) {
  struct Case {
    int per_hour;
    bool given;
    const char* text;
  } cases[] = {
      {5, false,
       "RESTARTS_PER_HOUR is not set: a managed daemon that dies is restarted up to 5 times an hour.\n"},
      {10, true, "RESTARTS_PER_HOUR = 10: a managed daemon that dies is restarted up to 10 times an hour.\n"},
      {0, true, "RESTARTS_PER_HOUR = 0: the first death of a managed daemon ends the master.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Master::restartLimitText(c.per_hour, c.given), c.text) << c.per_hour;
}

TEST(Master, CopiesTheLastLinesOfALog) {
  TempDir dir("masterlines");
  std::ofstream(dir.file("log")) << "one\ntwo\nthree\nfour\n";
  // The copy exists beforehand with other text, so the first row also shows that copyLastLines
  // replaces a copy and does not append to it.
  std::ofstream(dir.file("copy")) << "older copy\n";
  struct Case {
    int lines;
    const char* want;
  } cases[] = {{2, "three\nfour\n"}, {10, "one\ntwo\nthree\nfour\n"}, {0, ""}};
  // All rows write the same copy. The last one asks for 0 lines after the whole log was copied, so
  // it passes only if the old content is cut off.
  for (const Case& c : cases) {
    Master::copyLastLines(dir.file("log").c_str(), dir.file("copy").c_str(), c.lines);
    std::ifstream in(dir.file("copy"));
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), c.want) << c.lines;
  }
  // A log that cannot be read gives an empty copy.
  Master::copyLastLines(dir.file("missing").c_str(), dir.file("copy").c_str(), 3);
  std::ifstream in(dir.file("copy"));
  EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
}

}  // namespace
