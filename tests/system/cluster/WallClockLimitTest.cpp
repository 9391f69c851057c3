// A job's wall-clock limit in a one-machine cluster: the execution daemon
// tells the central manager when the limit has passed, the central manager
// sends the step-limit order back and the node ends the step long before
// its program would have ended; a wall-clock extension before the limit
// lets the step live on past it. As root, with the job's owner made per
// test process.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fwork/AllCommands.h"
#include "net/LocalHost.h"
#include "tests/system/cluster/ClusterFixture.h"
#include "tests/system/common/ScheddClient.h"

namespace {

class WallClockCluster : public OneMachineCluster {
 protected:
  std::string debugConfig() const override {
    return "NEGOTIATOR_DEBUG = D_TRANSACTION\nSTARTD_DEBUG = D_FULLDEBUG D_TRANSACTION D_NETWORK\nSTARTER_DEBUG = "
           "D_TRANSACTION\n";
  }
  // Submits a job of the owner with the limit that runs program: its step
  // id.
  std::string submit_limited(const std::string& limit, const std::string& program) {
    std::string printed;
    int rc = submit("#!/bin/sh\n#CORVA job_name = wall\n#CORVA output = wall.out\n#CORVA error = wall.err\n"
                    "#CORVA wall_clock_limit = " +
                        limit + "\n#CORVA step\n" + program,
                    printed);
    EXPECT_EQ(rc, 0) << printed;
    return printed.substr(0, printed.find('\n')) + ".0";
  }
  std::string startd_log() { return read_file(log("STARTD")); }
  bool startd_has(const std::string& text, int ms) {
    return eventually([&] { return startd_log().find(text) != std::string::npos; }, ms);
  }
  bool negotiator_has(const std::string& text, int ms) {
    return eventually([&] { return read_file(log("NEGOTIATOR")).find(text) != std::string::npos; }, ms);
  }
};

// The soft limit (the same 5 seconds) only warns the job with signal 24,
// which the job ignores: the hard limit ends it.
TEST_F(WallClockCluster, AStepPastItsHardLimitIsRemovedLongBeforeItsProgramEnds) {
  std::string sid = submit_limited("5", "trap '' XCPU\necho running > running\nsleep 30\necho done > done\n");
  ASSERT_TRUE(eventually([&] { return exists(dir.file("home/running")); }, 60000)) << "the job did not start";
  // From here the program has 30 seconds to go; the step ends well
  // before.
  EXPECT_TRUE(startd_has("WALL_CLOCK_LIMIT_HARD exceeded for step " + sid, 20000)) << startd_log();
  EXPECT_TRUE(negotiator_has("STEP_LIMIT: Hard Wall Clock limit of step " + sid + " reached", 20000));
  EXPECT_TRUE(startd_has("StepLimit: received StepLimit transaction of type \"Hard Wall Clock\" from cm for step " +
                             sid,
                         20000));
  EXPECT_TRUE(negotiator_has("STEP_LIMIT: Startd answered 1 to the Hard Wall Clock limit order for step " + sid,
                             20000));
  EXPECT_TRUE(negotiator_has("Notice 8 for step " + sid, 20000)) << "the step did not end removed in time";
  EXPECT_FALSE(exists(dir.file("home/done"))) << "the program ran to its end";
  EXPECT_TRUE(eventually([&] { return read_file(dir.file("spool/history")).size() > 0; }, 30000));
}

TEST_F(WallClockCluster, AnExtensionBeforeTheLimitLetsTheStepLiveOnPastIt) {
  // 20 s, extended by 20 s: the extension has 20 s to arrive, and the
  // program, which sleeps 28 s, ends 8 s past the first limit and some
  // 10 s before the second.
  std::string sid = submit_limited("20", "echo running > running\nsleep 28\necho done > done\n");
  // The watch starts when the step is admitted on the node.
  ASSERT_TRUE(startd_has("Waiting on hard limit", 60000)) << startd_log();
  ScheddClient schedd(ports["STARTD_STREAM_PORT"], local_host_name().c_str());
  ASSERT_TRUE(schedd.ok());
  string id(sid.c_str());
  int64_t seconds = 20;
  int hard = 1, soft = 1;
  CvStream& s = schedd.stream();
  ASSERT_TRUE(schedd.command(JobModifyCmd) && s.route(id) && s.route(seconds) && s.route(hard) &&
              s.route(soft) && s.endofrecord(1));
  EXPECT_TRUE(startd_has("_hard_wall_clock_timer prolonged by 20 sec.", 30000)) << startd_log();
  EXPECT_TRUE(startd_has("_soft_wall_clock_timer prolonged by 20 sec.", 30000));
  // The program sleeps past the first limit and ends by itself.
  EXPECT_TRUE(eventually([&] { return exists(dir.file("home/done")); }, 60000)) << startd_log();
  EXPECT_TRUE(negotiator_has("Notice 10 for step " + sid, 30000)) << "the step did not complete";
  EXPECT_EQ(startd_log().find("exceeded for step " + sid), std::string::npos) << startd_log();
}

}  // namespace
