// cvjobctl against a stand-in daemon for the orders the scheduling daemon
// and the central manager stand-in do not all serve yet: what each order
// carries (the user name of the account that runs the command, never one
// typed), what the command prints for each answer, and its exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "fwork/tests/MungeFixture.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/jobctl/FakeJobDaemon.h"
#include "thread/Thread.h"
#include "util/testing/TempDir.h"

namespace {

// Runs the cvjobctl program as the account nobody against an in-process FakeJobDaemon and compares
// three things: the exit status, the printed text and the order the daemon recorded. SetUp starts
// the daemon first, because the configuration files need the port it got. Each run reads those
// files anew, so a test changes the command's surroundings by rewriting them between runs. Answers
// set in the daemon and its list of seen orders both last for the whole test.
class JobControlCmdFakeDaemon : public MungeFixture {
 protected:
  void SetUp() override {
    MungeFixture::SetUp();
    // A skip raised in the base SetUp returns only from that function, so it has to be checked
    // again here.
    if (IsSkipped()) return;
    ASSERT_FALSE(dir.path().empty());
    // The command runs as nobody, who must be able to enter the directory to reach its
    // configuration.
    chmod(dir.path().c_str(), 0755);
    port = daemon.start();
    ASSERT_GT(port, 0);
    configure("");
  }
  // Both the scheduling daemon's and the central manager's port keys get the same port, so one
  // FakeJobDaemon receives either kind of order. Each call replaces both files whole; extra lasts
  // only until the next call.
  void configure(const std::string& extra) {
    write(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("cluster.cfg") + "\n");
    write(dir.file("cluster.cfg"), "SCHEDD_STREAM_PORT = " + std::to_string(port) +
                                       "\nCENTRAL_MANAGER_LIST = 127.0.0.1\nCENTRAL_MANAGER_STREAM_PORT = " +
                                       std::to_string(port) + "\n" + extra);
  }
  static void write(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // mode changes.
    std::ofstream(path) << text;
    chmod(path.c_str(), 0644);
  }
  // Runs cvjobctl as nobody; answers its exit status (-1: it did not end).
  int run(const std::vector<std::string>& args) {
    return run_as_user(account_uid("nobody"), account_gid("nobody"), dir.path(), CVR_CVJOBCTL_BIN, args,
                       {{"CORVA_CONFIG", dir.file("Corva.cfg")}}, printed);
  }

  TempDir dir{"jobctlsys"};
  FakeJobDaemon daemon;
  int port = 0;
  std::string printed;
};

TEST_F(JobControlCmdFakeDaemon, IdleResumeAndPreemptCarryTheIdAndTheRunnersName) {
  struct Case {
    const char* order;
    int command;
    int answer;
    int rc;
    const char* says;
  } const cases[] = {
      {"idle", JobIdleCmd, 1, 0, "h.1.0: back to idle\n"},
      {"idle", JobIdleCmd, -3, 1, "h.1.0: not vacated, rejected or on hold: it cannot be put back to idle\n"},
      {"idle", JobIdleCmd, -2, 1, "h.1.0: refused: only the job's owner or an administrator may do that\n"},
      {"resume", JobControlResumeCmd, 1, 0, "h.1.0: resume ordered\n"},
      {"resume", JobControlResumeCmd, -4, 1, "h.1.0: neither running nor preempted: nothing to resume\n"},
      {"preempt", JobControlPreemptCmd, 1, 0, "h.1.0: preemption ordered\n"},
      {"preempt", JobControlPreemptCmd, -2, 1,
       "h.1.0: no such job or step here (it may have ended already)\n"},
  };
  // The daemon never clears its list, so the n-th case must leave exactly n records, the last
  // being its own.
  size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.order) + " " + std::to_string(c.answer));
    daemon.answer(c.command, c.answer);
    EXPECT_EQ(run({c.order, "h.1.0"}), c.rc);
    EXPECT_EQ(printed, c.says);
    std::vector<JobOrderSeen> seen = daemon.seen();
    ASSERT_EQ(seen.size(), ++count);
    const JobOrderSeen& o = seen.back();
    EXPECT_EQ(o.command, c.command);
    EXPECT_EQ(o.id, "h.1.0");
    EXPECT_TRUE(o.authenticated);
    EXPECT_EQ(o.peer_user, "nobody");
    // The preempt order has no user field. Since adapter_preemptable starts at -1, a 0 here shows
    // that the value really arrived.
    if (c.command == JobControlPreemptCmd) {
      EXPECT_EQ(o.preempting, "");
      EXPECT_EQ(o.adapter_preemptable, 0);
    } else {
      EXPECT_EQ(o.user, "nobody");
    }
  }
}

TEST_F(JobControlCmdFakeDaemon, AnAdministratorsRequestNamesNoUser) {
  // With nobody as administrator the user field goes out empty, yet the authenticated peer is
  // still nobody.
  configure("CORVA_ADMIN = nobody\n");
  EXPECT_EQ(run({"resume", "h.1.0"}), 0);
  std::vector<JobOrderSeen> seen = daemon.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].user, "");
  EXPECT_EQ(seen[0].peer_user, "nobody");
}

TEST_F(JobControlCmdFakeDaemon, ReleasePrioAndModifyGoToTheCentralManager) {
  // For these orders a positive answer is a step count: 2 prints "2 steps", 1 prints "1 step", and
  // 0 means failure with exit status 1.
  daemon.answer(HoldCmd, 2);
  EXPECT_EQ(run({"release", "h.1", "h.2.0"}), 0);
  EXPECT_EQ(printed, "2 steps released\n");
  daemon.answer(PrioCmd, 1);
  EXPECT_EQ(run({"prio", "40", "h.2.0"}), 0);
  EXPECT_EQ(printed, "priority set for 1 step\n");
  daemon.answer(JobModifyCmd, 0);
  EXPECT_EQ(run({"modify", "-W", "10", "-s", "-c", "short", "h.3.0"}), 1);
  EXPECT_EQ(printed,
            "nothing changed: the central manager knows no waiting or running step of that name that you may "
            "change\n");

  std::vector<JobOrderSeen> seen = daemon.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].command, HoldCmd);
  EXPECT_EQ(seen[0].hold_type, CV_HOLD_RELEASE);
  EXPECT_EQ(seen[0].steps, (std::vector<std::string>{"h.1", "h.2.0"}));
  EXPECT_EQ(seen[1].command, PrioCmd);
  EXPECT_EQ(seen[1].priority, 40);
  EXPECT_EQ(seen[2].command, JobModifyCmd);
  // Three options give two entries: one type with its flags combined by OR, then the class.
  EXPECT_EQ(seen[2].types,
            (std::vector<int>{WCLIMIT_ADD_MIN | MODIFY_EXTEND_HARD_WCLIMIT | MODIFY_EXTEND_SOFT_WCLIMIT,
                              JOB_CLASS}));
  for (const JobOrderSeen& o : seen) {
    EXPECT_EQ(o.user, "nobody");
    EXPECT_EQ(o.peer_user, "nobody");
  }
}

TEST_F(JobControlCmdFakeDaemon, NoDaemonNoAnswerAndBadUsageAreFailures) {
  // An order the daemon does not serve: it closes without an answer.
  EXPECT_EQ(run({"cancel", "h.1.0"}), 1);
  EXPECT_EQ(printed, "");
  // From here nothing listens on the port, so the cancel case above has to come first. Failed
  // orders exit with 1, wrong usage with 2.
  daemon.stop();
  EXPECT_EQ(run({"idle", "h.1.0"}), 1);
  EXPECT_EQ(run({"idle"}), 2);
  EXPECT_EQ(run({"frobnicate", "h.1.0"}), 2);
  configure("");
  // Overwrites cluster.cfg whole, which drops CENTRAL_MANAGER_LIST and the central manager's port.
  write(dir.file("cluster.cfg"), "SCHEDD_STREAM_PORT = " + std::to_string(port) + "\n");
  EXPECT_EQ(run({"prio", "5", "h.1.0"}), 1) << "no central manager configured";
}

}  // namespace
