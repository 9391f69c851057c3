// How the frequency program's end is told in the log: a program whose end
// cannot be collected is not reported as one that overran and was killed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "EnergyFrequencyProgram.h"
#include "util/testing/CaptureLog.h"

namespace {

TEST(EnergyFrequencyProgramDeathTest, AnEndThatCannotBeCollectedIsNotCalledAKill) {
  // With SIGCHLD ignored the kernel reaps the program itself, so its end
  // cannot be collected. The disposition is the whole process's: the case
  // runs in a process of its own and answers through its exit status.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        signal(SIGCHLD, SIG_IGN);
        CaptureLog log(D_ALWAYS);
        string line;
        int rc = EnergyFrequencyProgram::run(string("echo 1600000"), string(), line);
        std::string text = log.text();
        bool told_apart = text.find("cannot learn how echo 1600000 ended") != std::string::npos &&
                          text.find("did not end in time") == std::string::npos;
        _exit(rc == -1 && told_apart ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
