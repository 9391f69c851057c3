// The execution daemon's timer set-up as a running program: every value
// it uses is logged, and POLLING_FREQUENCY 0 gives the context timer its
// default of 300 seconds.
#include <unistd.h>

#include <string>

#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

using StartdTimerSetup = StartdProgram;

TEST_F(StartdTimerSetup, PollingFrequencyZeroGivesTheContextTimerFiveMinutes) {
  configure("POLLING_FREQUENCY = 0\nPOLLS_PER_UPDATE = 0\nJOB_ACCT_Q_POLICY = 0\nJOB_LIMIT_POLICY = 0\n");
  start();
  ASSERT_TRUE(running()) << read_file(log());
  for (const char* line : {"Configuration keyword: POLLING_FREQENCY = 300 seconds",
                           "Configuration keyword: POLLS_PER_UPDATE = 1",
                           "Configuration keyword: JOB_ACCT_Q_POLICY = 300 seconds",
                           "Configuration keyword: JOB_LIMIT_POLICY is being set to 300"})
    EXPECT_TRUE(log_has(line)) << line;
  // The first pass runs at once and sends a record; the next one is five
  // minutes away, so no second record follows within a few seconds.
  const std::string pass = "SEND_CONTEXT: No resource manager to send the machine context to.";
  ASSERT_TRUE(log_has(pass)) << read_file(log());
  sleep(8);
  EXPECT_EQ(count_lines(read_file(log()), pass), 1) << read_file(log());
}

}  // namespace
