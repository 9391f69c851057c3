// Every code of the execution daemon's command table, sent a minimal
// request (the command and an empty record) by a peer of this cluster:
// the daemon answers or ends the connection cleanly, and stays up to take
// the next one. A handler that crashed the daemon, or that held the
// connection without end, fails here.
#include <signal.h>
#include <sys/wait.h>

#include "api/common/CkptParms.h"
#include "sdo/Element.h"
#include "tests/system/startd/StartdFixture.h"
#include "util/Ref.h"

namespace {
using namespace startd_test;

class StartdCommandTable : public StartdProgram {
 protected:
  void TearDown() override {
    show_logs_on_failure();
    StartdProgram::TearDown();
  }
  // Sends command with an empty record, then the end of commands, and
  // reads what comes back until the daemon closes the connection: 1 when
  // it did, 0 when the connection was still open after the wait, a
  // negative step of the exchange that failed.
  int ends_cleanly(int command) {
    auto* sock = new CvSocket(AF_INET, SOCK_STREAM);
    if (sock->connect("127.0.0.1", startd_port, 5000) != 0) {
      delete sock;
      return -102;
    }
    sock->setTimeouts(20000, 20000);
    CvStream s(sock);
    if (int failed = begin_command(s, CV_XactSchedd, command)) return failed;
    if (!s.endofrecord(1)) return -106;
    int end = EOCMD;
    // The handler may already have ended the connection.
    if (s.route(end)) s.endofrecord(1);
    char buf[4096];
    for (;;) {
      ssize_t n = sock->read(buf, sizeof buf);
      if (n == 0) return 1;
      if (n < 0) return errno == EAGAIN ? 0 : 1;
    }
  }
  bool daemon_alive() {
    int st = 0;
    return pid > 0 && waitpid(pid, &st, WNOHANG) == 0;
  }
};

TEST_F(StartdCommandTable, EveryCodeAnswersOrClosesAndTheDaemonStaysUp) {
  configure();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  // The daemon's 44 codes, in the order they are registered.
  const int codes[] = {XEventCmd,
                       JobStartCmd,
                       InitiateExecCmd,
                       VerifyJobCmd,
                       VacateJobCmd,
                       KillJobCmd,
                       DrainCmd,
                       DrainClassCmd,
                       FlushCmd,
                       SuspendCmd,
                       ResumeCmd,
                       ResumeClassCmd,
                       PassOpenSocketCmd,
                       SpawnParallelTaskManagerCmd,
                       AcctEventCmd,
                       CMnotifyCmd,
                       RegMgrNotifyCmd,
                       RESDnotifyCmd,
                       SendJobStepCmd,
                       AvailableStarterCmd,
                       JobStatusCmd,
                       CompleteJobCmd,
                       StepLimitCmd,
                       VerifyStartdCmd,
                       RmStartdFilesTx,
                       SwitchTableFailureCmd,
                       JobPreemptCmd,
                       JobResumeCmd,
                       CkptUpdateCmd,
                       CkptOrderCmd,
                       QueryQlmStatCmd,
                       QueryJobsCmd,
                       UserTasksTerminatedTx,
                       JobModifyCmd,
                       MoveSpoolJobsCmd,
                       HierarchicalMessageCmd,
                       HierarchicalStatusCmd,
                       HierarchicalAcctCmd,
                       SpawnMpichParallelTaskCmd,
                       AdapterHeartbeatCmd,
                       NetworkTableCmd,
                       PingCmd,
                       NTBLAlertCmd,
                       SpawnSSHDCmd};
  ASSERT_EQ(sizeof codes / sizeof codes[0], 44u);
  for (int code : codes) {
    EXPECT_EQ(ends_cleanly(code), 1) << "command " << code;
    ASSERT_TRUE(daemon_alive()) << "after command " << code;
  }
  // Still serving: a second round on fresh connections finds it as before.
  for (int code : codes) EXPECT_EQ(ends_cleanly(code), 1) << "command " << code << " again";
  EXPECT_TRUE(daemon_alive());
  // Every code reached a handler of its own: none is refused as unknown.
  std::string text = read_file(log());
  for (int code : codes)
    EXPECT_EQ(text.find("refusing unknown transaction " + std::to_string(code) + " "), std::string::npos)
        << "command " << code << " has no handler";
}

// A checkpoint order makes the node send a failure update to the sender's
// machine: only a daemon of this cluster may give one.
TEST_F(StartdCommandTable, ACheckpointOrderIsTakenOnlyFromTheClustersDaemons) {
  configure();
  start();
  ASSERT_TRUE(running()) << read_file(log());
  std::string sid = std::string(local_host_name().c_str()) + ".12.0";
  auto order = [&](uid_t uid) {
    return as_uid(uid, [&] {
      std::unique_ptr<CvStream> s = open_connection(10000);
      if (!s) return -102;
      if (int failed = begin_command(*s, CV_XactSchedd, CkptOrderCmd)) return failed;
      Ref<CkptParms> p(new CkptParms(CMD_FROM_USER), "startd test");
      p->StepId = string(sid.c_str());
      Element* e = p.get();
      if (!s->route(e) || !s->endofrecord(1)) return -106;
      int end = EOCMD;
      s->route(end);
      s->endofrecord(1);
      return 0;
    });
  };
  ASSERT_EQ(order(65534), 0);
  EXPECT_TRUE(log_has("CkptOrder refused: uid 65534"));
  ASSERT_EQ(order(0), 0);
  EXPECT_TRUE(log_has(sid + " Checkpoint request is ignored, current state = "));
  EXPECT_EQ(count_lines(read_file(log()), "Checkpoint request is ignored"), 1) << read_file(log());
}

}  // namespace
