// A running step whose starter is killed on the one-machine cluster: the
// execution daemon starts a recovery starter, which ends the step as
// vacated, runs the epilog and reports the end, and the owner hears of it.
// Process tracking is on, as the recovery must work with the step's
// freezer group in place. As root, on a machine with a cgroup v1 freezer.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "tests/system/cluster/ClusterFixture.h"
#include "util/testing/PrivateFreezer.h"

namespace {

class RecoveredCluster : public OneMachineCluster {
 protected:
  void SetUp() override {
    freezer = std::make_unique<PrivateFreezer>();
    if (!freezer->ok()) GTEST_SKIP() << freezer->why();
    freezer->use();
    OneMachineCluster::SetUp();
  }
  void TearDown() override {
    OneMachineCluster::TearDown();
    freezer.reset();
  }
  std::string extraConfig() const override { return "PROCESS_TRACKING = 1\n"; }

  // The starter pid the daemon registered for the first job, or 0.
  int registered_starter() {
    std::string text = read_file(log("STARTD"));
    const std::string key = "Registering job with starter pid = ";
    size_t at = text.find(key);
    return at == std::string::npos ? 0 : atoi(text.c_str() + at + key.size());
  }

  std::unique_ptr<PrivateFreezer> freezer;
};

TEST_F(RecoveredCluster, AKilledStarterIsRecoveredAndTheStepEndsVacated) {
  std::string printed;
  ASSERT_EQ(submit("#!/bin/sh\n#CORVA job_name = lost\n#CORVA output = lost.out\n#CORVA error = lost.err\n"
                   "#CORVA notification = always\n#CORVA step\n"
                   "sleep 600 &\necho $! > left\nwait\n",
                   printed),
            0)
      << printed;
  std::string sid = printed.substr(0, printed.find('\n')) + ".0";
  ASSERT_TRUE(eventually([&] { return !read_file(dir.file("home/left")).empty(); }, 60000))
      << "the job did not start\n"
      << read_file(log("STARTD"));
  int starter = 0;
  ASSERT_TRUE(eventually([&] { return (starter = registered_starter()) > 0; })) << read_file(log("STARTD"));
  ASSERT_EQ(kill(starter, SIGKILL), 0);

  EXPECT_TRUE(file_has(log("STARTD"), "Step " + sid + ": Starting Corva_starter in recovery mode"))
      << read_file(log("STARTD"));
  EXPECT_TRUE(file_has(log("STARTD"), "JOB_RECOVERY: Step " + sid + ": Starting in recover mode. Starter process id = "));
  EXPECT_TRUE(file_has(log("STARTER"), "The Corva_starter process terminated before the job step completed. The job "
                                       "step is vacated."))
      << read_file(log("STARTER"));
  // The epilog runs in the recovery with the environment the status file
  // kept from the prolog.
  EXPECT_TRUE(file_has(dir.file("log/epilog.env"), "CORVA_PROLOG_EXIT_CODE=0", 60000))
      << read_file(dir.file("log/epilog.env"));
  EXPECT_TRUE(eventually([&] { return !files_text(dir.file("mail")).empty(); }, 60000)) << "no mail to the owner";
}

}  // namespace
