// cvjobctl against a running scheduling daemon: cancel and hold go out as
// the job control signal order, the daemon learns the user from the
// connection, and the command prints what the daemon answered; the
// JobControlCmdMerged cases give the idle, resume and preempt orders.
#include <sys/stat.h>

#include "tests/system/common/RunAsUser.h"
#include "tests/system/schedd/StartOrderFixture.h"

namespace {
using namespace schedd_test;

class JobControlCommand : public StartOrder {
 protected:
  void SetUp() override {
    StartOrder::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The command runs as a user, who reads the configuration.
    chmod(dir.path().c_str(), 0755);
    for (const char* f : {"Corva.cfg", "cluster.cfg"}) chmod(dir.file(f).c_str(), 0644);
    peers_on(kMachines);
    versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
    job = submit_three_steps();
  }
  // Step 0 running on the first machine.
  std::string running() { return run_first_step(job); }
  // Runs cvjobctl as account `as`; answers its exit status.
  int jobctl(const std::vector<std::string>& args, const char* as = "nobody") {
    return run_as_user(account_uid(as), account_gid(as), dir.path(), CVR_CVJOBCTL_BIN, args,
                       {{"CORVA_CONFIG", dir.file("Corva.cfg")}}, printed);
  }
  bool flag_becomes(const std::string& sid, unsigned bit) {
    for (int i = 0; i < 300; ++i) {
      bool set = false;
      with_step(sid, [&](Step* s) { set = s->flagIsSet(bit) != 0; });
      if (set) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string job;
  std::string printed;
};

TEST_F(JobControlCommand, TheOwnerCancelsARunningStepAnotherUserIsRefused) {
  std::string sid = running();
  EXPECT_EQ(jobctl({"cancel", sid}, "daemon"), 1);
  EXPECT_EQ(printed, sid + ": refused: only the job's owner or an administrator may do that\n");
  EXPECT_EQ(state_of(sid), Step::STATE_RUNNING);

  EXPECT_EQ(jobctl({"cancel", sid}), 0);
  EXPECT_EQ(printed, sid + ": removal ordered\n");
  EXPECT_TRUE(state_becomes(sid, Step::STATE_REMOVE_PENDING));
  EXPECT_TRUE(startd.waitFor(1, [](const Delivered& d) { return d.command == KillJobCmd; }));

  EXPECT_EQ(jobctl({"cancel", job + ".9"}), 1);
  EXPECT_EQ(printed, job + ".9: no such job or step here (it may have ended already)\n");
}

TEST_F(JobControlCommand, CancellingAJobAnswersForEachOfItsSteps) {
  EXPECT_EQ(jobctl({"cancel", job}), 0);
  EXPECT_EQ(printed, job + " (step 1): removal ordered\n" + job + " (step 2): removal ordered\n" + job +
                         " (step 3): removal ordered\n");
  // A removed job leaves the queue once its last step is removed.
  for (int k = 0; k < 3; ++k) {
    std::string sid = job + "." + std::to_string(k);
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
      int st = state_of(sid);
      gone = st == Step::STATE_REMOVED || st == -1;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << sid << " is " << state_of(sid);
  }
}

TEST_F(JobControlCommand, TheOwnerPutsAQueuedStepOnUserHold) {
  std::string sid = job + ".1";
  EXPECT_EQ(jobctl({"hold", sid}), 0);
  EXPECT_EQ(printed, sid + ": put on user hold\n");
  EXPECT_TRUE(flag_becomes(sid, Step::FLAG_USER_HOLD));
  EXPECT_EQ(jobctl({"hold", job + ".2"}, "daemon"), 1);
  EXPECT_EQ(printed, job + ".2: refused: only the job's owner or an administrator may do that\n");
}

// The idle, resume and preempt orders of the daemon's job control family.
class JobControlCmdMerged : public JobControlCommand {};

// The idle order (JobIdleCmd 205). A hold takes a running step off its
// machine: it waits in vacate pending (the machine here never reports it
// vacated) until the owner puts it back to idle. A held step that was
// waiting stays idle (with its hold flag), which the order refuses.
TEST_F(JobControlCmdMerged, IdleReturnsAHeldStepToIdle) {
  std::string sid = running();
  ASSERT_EQ(jobctl({"hold", sid}), 0) << printed;
  ASSERT_TRUE(state_becomes(sid, Step::STATE_VACATE_PENDING)) << state_of(sid);
  EXPECT_TRUE(startd.waitFor(1, [](const Delivered& d) { return d.command == VacateJobCmd; }));
  EXPECT_EQ(jobctl({"idle", sid}, "daemon"), 1);
  EXPECT_EQ(printed, sid + ": refused: only the job's owner or an administrator may do that\n");
  EXPECT_EQ(state_of(sid), Step::STATE_VACATE_PENDING);
  EXPECT_EQ(jobctl({"idle", sid}), 0);
  EXPECT_EQ(printed, sid + ": back to idle\n");
  EXPECT_TRUE(state_becomes(sid, Step::STATE_IDLE));
  EXPECT_EQ(jobctl({"idle", job + ".2"}), 1);
  EXPECT_EQ(printed, job + ".2: not vacated, rejected or on hold: it cannot be put back to idle\n");
}

// The resume and preempt orders (221, 222).
TEST_F(JobControlCmdMerged, ResumeAndPreemptARunningStep) {
  std::string sid = running();
  EXPECT_EQ(jobctl({"resume", sid}, "daemon"), 1);
  EXPECT_EQ(printed, sid + ": refused: only the job's owner or an administrator may do that\n");
  EXPECT_EQ(jobctl({"resume", job + ".2"}), 1);
  EXPECT_EQ(printed, job + ".2: neither running nor preempted: nothing to resume\n");
  // Preemption is not available in this cluster's configuration.
  EXPECT_EQ(jobctl({"preempt", sid}), 1);
  EXPECT_NE(printed.find(": cannot be preempted"), std::string::npos) << printed;
  EXPECT_EQ(state_of(sid), Step::STATE_RUNNING);
}

}  // namespace
