// The orders that end a step on its node: the kill orders as they reach a
// starter (a signal, or a signal order on its command socket), the kill of
// a step without a starter, the forced kill of a removed step that does
// not end (with the step's own process groups), the scheduling daemon's
// job commands through the node tree, and the direct job commands with
// their answers and who may send them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "fwork/HierarchicalCommunique.h"
#include "net/LocalHost.h"
#include "job/Job.h"
#include "job/Status.h"
#include "sdo/CvStream.h"
#include "spool/StatusFile.h"
#include "CompleteJobInboundCommand.h"
#include "CompleteJobOutboundTransaction.h"
#include "InitiateExecInboundCommand.h"
#include "InitiateExecOutboundTransaction.h"
#include "KillJobCommand.h"
#include "Startd.h"
#include "StartdJobCmd.h"
#include "StartdStep.h"
#include "VacateJobCommand.h"
#include "VerifyJobCommand.h"
#include "tests/StarterSocket.h"
#include "tests/StartdTestFixture.h"
#include "thread/Semaphore.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"
#include "StartdLockGuards.h"

// The cases drive a step from the test's one thread and reach the members
// its locks guard without taking them.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wthread-safety"
#endif

namespace {
using namespace startd_unit;

const char* kStepId = "schedd.example.5.0";
constexpr int kDispatch = 1000;

// A step of this machine in the daemon's starter table, reporting to no
// scheduling daemon.
TableStep table_step(Startd& d, Status::state_code state, time_t dispatch = 1000, const char* sid = kStepId) {
  return TableStep(d, state, sid, dispatch);
}

// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...), or 0
// when the process is gone.
char proc_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t at = stat.rfind(')');
  return at == std::string::npos || at + 2 >= stat.size() ? 0 : stat[at + 2];
}

// A stand-in starter: a child in a session of its own with one task below
// it in a process group of its own, as the real starter runs the step's
// tasks. The test process is the subreaper, so the task comes back to it
// once the starter has gone.
struct FakeStarter {
  FakeStarter() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int p[2];
    if (pipe(p) != 0) return;
    starter = fork();
    if (starter == 0) {
      setsid();
      if (fork() == 0) {
        setpgid(0, 0);
        pid_t self = getpid();
        if (write(p[1], &self, sizeof self) != sizeof self) _exit(1);
        for (;;) pause();
      }
      for (;;) pause();
    }
    close(p[1]);
    if (read(p[0], &task, sizeof task) != sizeof task) task = -1;
    close(p[0]);
  }
  // The starter first: once it is reaped its task has come back to this
  // process, which can then reap the task too (killed first, the task would
  // stay the paused starter's zombie).
  ~FakeStarter() {
    for (pid_t p : {starter, task})
      if (p > 0) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
      }
  }
  // How the starter ended (its raw wait status), or -1 when it did not.
  int starterEnd(int ms = 10000) {
    int st = 0;
    if (!wait_child(starter, &st, ms)) return -1;
    starter = -1;
    return st;
  }
  pid_t starter = -1;
  pid_t task = -1;
};

// The signal order's fields: number, signal, step id, command, kill_OK,
// signal flag. False when none arrived in time.
bool readSignalOrder(StarterSocket& sock, int (&v)[5], std::string& sid, int ms = 10000) {
  std::unique_ptr<CvStream> s = sock.acceptOrder(ms);
  if (!s) return false;
  string id;
  bool got = s->route(v[0]) && s->route(v[1]) && s->route(id) && s->route(v[2]) && s->route(v[3]) && s->route(v[4]);
  sid = id.c_str();
  return got;
}

TEST(StartdJobOrdersTest, KillOrdersSignalTheStarterAsTheKindAsks) {
  struct Case {
    int status;
    int want_signal;
  } cases[] = {{1, SIGINT}, {0, SIGQUIT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Startd d(1);
    TableStep step = table_step(d, Status::STATE_RUNNING);
    FakeStarter starter;
    ASSERT_GT(starter.task, 0);
    step->StarterPid = starter.starter;
    step->State = 2;
    step->kill_job(c.status, nullptr);
    int st = starter.starterEnd();
    ASSERT_TRUE(st != -1 && WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), c.want_signal);
    EXPECT_EQ(step->State, 4) << "removed";
    EXPECT_TRUE(step->Flags & 0x100);
    EXPECT_EQ(step->_status->state(), Status::STATE_RUNNING) << "the starter reports the end";
    step->StarterPid = 0;
  }
}

TEST(StartdJobOrdersTest, KillWithASignalGoesToTheStarterAsASignalOrder) {
  TempDir dir("killsig");
  struct Case {
    int status;
    int want_kill_ok;
  } cases[] = {{1, 2}, {0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Startd d(1);
    TableStep step = table_step(d, Status::STATE_RUNNING);
    step->StarterPid = 999999;
    step->starter_unix_path = string(dir.file("starter_sun").c_str());
    StarterSocket sock(dir.file("starter_sun"));
    ASSERT_TRUE(sock.ok());
    int sig = SIGUSR1;
    step->kill_job(c.status, &sig);
    int v[5] = {0, 0, 0, 0, 0};
    std::string sid;
    ASSERT_TRUE(readSignalOrder(sock, v, sid));
    EXPECT_EQ(v[0], SignalJobCmd);
    EXPECT_EQ(v[1], SIGUSR1);
    EXPECT_EQ(sid, kStepId);
    EXPECT_EQ(v[2], KillJobCmd);
    EXPECT_EQ(v[3], c.want_kill_ok);
    EXPECT_EQ(v[4], 1) << "a signal is given";
    EXPECT_EQ(step->State, 4);
    step->StarterPid = 0;
  }
}

TEST(StartdJobOrdersTest, KillOfAStepWithoutAStarterRejectsIt) {
  Startd d(1);
  TableStep step = table_step(d, Status::STATE_PENDING);
  ASSERT_EQ(step->StarterPid, 0);
  d.Starters.terminate_job(1, kStepId, nullptr);
  EXPECT_EQ(step->_status->state(), Status::STATE_REJECTED);
  ASSERT_EQ(step->_status->messages().size(), 1);
  EXPECT_EQ(std::string(step->_status->messages()[0].c_str()),
            std::string(local_host_name().c_str()) + ": Job step killed prior to starting.");
  // A step that is not here: only logged.
  d.Starters.terminate_job(1, "schedd.example.6.0", nullptr);
}

TEST(StartdJobOrdersTest, ARemovedStepIsForcedAfter240SecondsWithItsTasksGroups) {
  struct Case {
    int seconds_removed;
    bool forced;
  } cases[] = {{240, false}, {241, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds_removed);
    Startd d(1);
    TableStep step = table_step(d, Status::STATE_RUNNING);
    FakeStarter starter;
    ASSERT_GT(starter.task, 0);
    ASSERT_TRUE(eventually([&] { return getpgid(starter.task) == starter.task; }));
    // Both have reached their pause: the states compared below.
    ASSERT_TRUE(
        eventually([&] { return proc_state(starter.starter) == 'S' && proc_state(starter.task) == 'S'; }));
    step->StarterPid = starter.starter;
    const time_t now = 1700000000;
    step->State = 4;
    step->StateTimer = static_cast<int>(now - c.seconds_removed);
    {
      StartdStep& held = *step;
      StepLockGuard stepHold(held, "test");
      EXPECT_EQ(held.evaluate_situation(nullptr, now), 0);
    }
    if (c.forced) {
      int st = starter.starterEnd();
      ASSERT_TRUE(st != -1 && WIFSIGNALED(st));
      EXPECT_EQ(WTERMSIG(st), SIGKILL);
      // The task, in a group of its own, is killed too, not left running.
      int tst = 0;
      ASSERT_TRUE(wait_child(starter.task, &tst, 10000));
      EXPECT_TRUE(WIFSIGNALED(tst) && WTERMSIG(tst) == SIGKILL);
      starter.task = -1;
    } else {
      // Both settle into their pause; a stop or a kill would keep them out
      // of it for good.
      EXPECT_TRUE(eventually([&] { return proc_state(starter.starter) == 'S'; }))
          << "not stopped, not killed: " << proc_state(starter.starter);
      EXPECT_TRUE(eventually([&] { return proc_state(starter.task) == 'S'; })) << proc_state(starter.task);
    }
    step->StarterPid = 0;
  }
}

TEST(StartdJobOrdersTest, ThePeriodicPassForcesOnlyStepsWithAStarter) {
  Startd d(1);
  TableStep step = table_step(d, Status::STATE_RUNNING);
  step->State = 4;
  step->StateTimer = 1;
  // No starter: nothing to force, and the pass goes on.
  d.Starters.evaluate_situation(time(nullptr));
  EXPECT_EQ(step->_status->state(), Status::STATE_RUNNING);
}

TEST(StartdJobOrdersTest, OrdersThatCannotReachTheStarterEndTheStepHere) {
  struct Case {
    const char* name;
    bool complete;  // else initiate-exec
    Status::state_code want;
  } cases[] = {
      // Without a starter the immediate termination becomes a rejection.
      {"complete", true, Status::STATE_REJECTED},
      {"initiate-exec", false, Status::STATE_VACATED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Startd d(1);
    TableStep step = table_step(d, Status::STATE_RUNNING);
    OutboundTransAction* t = c.complete
                                 ? static_cast<OutboundTransAction*>(new CompleteJobOutboundTransaction(step))
                                 : new InitiateExecOutboundTransaction(step);
    t->get_ref("test");
    EXPECT_EQ(t->reInit(1), OutboundTransAction::DEQUEUE);
    EXPECT_EQ(step->_status->state(), c.want);
    t->rel_ref("test");
  }
}

// Delivers a job command of the node tree; the status word.
int deliver(int command, const std::string& sid, long dispatch = 1000, int* sig = nullptr) {
  auto* cmd = new StartdJobCmd;
  cmd->get_ref("test");
  cmd->stepId(string(sid.c_str()));
  cmd->command(command);
  cmd->dispatchTime(dispatch);
  if (sig) {
    cmd->signalData(*sig);
    cmd->signalFlag(1);
  }
  HierarchicalCommunique hc;
  Semaphore sem(0, 0, Semaphore::SEM_DEFAULT);
  int status = 1;
  cmd->deliver(&sem, status, hc);
  EXPECT_EQ(sem.value(), 1) << "the message is released once";
  EXPECT_EQ(cmd->step, nullptr) << "no step is kept";
  cmd->rel_ref("test");
  return status;
}

TEST(StartdJobOrdersTest, NodeTreeCommandsAnswerForTheStepOnThisNode) {
  TempDir dir("hiercmd");
  // A step id without a scheduling host: an ended step rebuilt from its
  // file has no scheduling daemon to report to, so nothing is sent after
  // the test's daemon object has gone.
  const char* kHostless = ".5.0";
  struct Case {
    const char* name;
    int command;
    bool in_table;
    long dispatch;                // the command's dispatch time (the step's is 1000)
    Status::state_code expected;  // _expt_state set before the command
    int ended_file;               // the step's terminated status file: -1 none, 0 not a status
                                  // file, else one of that dispatch time
    int want_status;
    Status::state_code want_state;
  } cases[] = {
      {"kill of a step here without a status file", KillJobCmd, true, 1000, Status::STATE_UNINITIALIZED, -1,
       8, Status::STATE_REJECTED},
      {"kill again while being removed", KillJobCmd, true, 1000, Status::STATE_REMOVED, -1, 3,
       Status::STATE_PENDING},
      {"kill of a step not here", KillJobCmd, false, 1000, Status::STATE_UNINITIALIZED, -1, 8,
       Status::STATE_PENDING},
      {"verify with the step's dispatch time", VerifyJobCmd, true, 1000, Status::STATE_UNINITIALIZED, -1, 3,
       Status::STATE_PENDING},
      {"verify with another dispatch time", VerifyJobCmd, true, 2000, Status::STATE_UNINITIALIZED, -1, 8,
       Status::STATE_REJECTED},
      {"vacate of a step here without a starter", VacateJobCmd, true, 1000, Status::STATE_UNINITIALIZED, -1,
       3, Status::STATE_VACATED},
      {"vacate of a step not here", VacateJobCmd, false, 1000, Status::STATE_UNINITIALIZED, -1, 8,
       Status::STATE_PENDING},
      {"complete of a step not here", CompleteJobCmd, false, 1000, Status::STATE_UNINITIALIZED, -1, 8,
       Status::STATE_PENDING},
      {"complete of an ended step", CompleteJobCmd, false, 1000, Status::STATE_UNINITIALIZED, 0, 16,
       Status::STATE_PENDING},
      {"verify of an ended step of that dispatch", VerifyJobCmd, false, 1000, Status::STATE_UNINITIALIZED,
       1000, 17, Status::STATE_PENDING},
      {"verify of an ended step of another dispatch", VerifyJobCmd, false, 1000, Status::STATE_UNINITIALIZED,
       999, 8, Status::STATE_PENDING},
      {"an unknown command", 9999, true, 1000, Status::STATE_UNINITIALIZED, -1, 3, Status::STATE_PENDING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Startd d(1);
    d.terminated_dir = string(dir.path().c_str());
    std::string file = dir.file(std::string("job_status.") + kHostless);
    unlink(file.c_str());
    if (c.ended_file == 0) write_file(file, "not a status file");
    if (c.ended_file > 0) {
      write_file(file, "");
      StatusFile ended(StatusFile::by_path, string(file.c_str()));
      ASSERT_EQ(ended.save(StatusFile::DISPATCH_TIME, static_cast<int64_t>(c.ended_file)),
                StatusFile::STATUS_FILE_OK);
    }
    TableStep step = table_step(d, Status::STATE_PENDING, 1000, kHostless);
    step->_expt_state = c.expected;
    if (!c.in_table) d.Starters.removeEntry(step);
    EXPECT_EQ(deliver(c.command, kHostless, c.dispatch), c.want_status);
    EXPECT_EQ(step->_status->state(), c.want_state);
  }
}

// A verify makes the node report its status afresh: a node of a tree
// collects it with its children's, and keeps the request while it waits for
// them, so that a repeated verify does not throw the collection away; a
// node of no tree has answered at once and takes the next verify again.
TEST(StartdJobOrdersTest, AVerifyIsTakenAgainOnlyOnceTheNodesAnswerHasGone) {
  struct Case {
    const char* name;
    int children;
    bool waits;
  } cases[] = {{"a top node with a child", 1, true}, {"a top node without children", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Startd d(1);
    TableStep step = table_step(d, Status::STATE_RUNNING);
    step->_parent_node = "schedd.example";
    step->_level = 0;
    step->_children = c.children;
    EXPECT_EQ(deliver(VerifyJobCmd, kStepId), 3);
    {
      ChildrenStatusGuard childrenHold(*step, "test");
      EXPECT_EQ(step->_hstate != Status::STATE_UNINITIALIZED, c.waits);
      EXPECT_EQ(step->_send_status_hier, c.waits ? 1 : 0);
    }
    // Again: a node that waits keeps its cycle.
    EXPECT_EQ(deliver(VerifyJobCmd, kStepId), 3);
    ChildrenStatusGuard childrenHold(*step, "test");
    EXPECT_EQ(step->_hstate != Status::STATE_UNINITIALIZED, c.waits);
    EXPECT_EQ(step->reported_children, c.waits ? 0 : -1) << "the node's own report counted once";
    step->cleanHierarchicalStatus();
    step->children_status.clearList();
  }
}

TEST(StartdJobOrdersTest, NodeTreeSignalGoesToTheStarterUnlessTheStepIsBeingRemoved) {
  TempDir dir("hiersig");
  for (bool removing : {false, true}) {
    SCOPED_TRACE(removing);
    Startd d(1);
    TableStep step = table_step(d, Status::STATE_RUNNING);
    step->StarterPid = 999999;
    step->starter_unix_path = string(dir.file("starter_sun").c_str());
    if (removing) step->_expt_state = Status::STATE_REMOVED;
    StarterSocket sock(dir.file("starter_sun"));
    ASSERT_TRUE(sock.ok());
    int sig = SIGUSR2;
    EXPECT_EQ(deliver(SignalJobCmd, kStepId, 1000, &sig), 3);
    int v[5] = {0, 0, 0, 0, 0};
    std::string sid;
    bool got = readSignalOrder(sock, v, sid, removing ? 300 : 10000);
    EXPECT_EQ(got, !removing);
    if (got) {
      EXPECT_EQ(v[0], SignalJobCmd);
      EXPECT_EQ(v[1], SIGUSR2);
      EXPECT_EQ(v[2], SignalJobCmd) << "the starter delivers the signal";
      EXPECT_EQ(v[3], 2);
      EXPECT_EQ(v[4], 1);
    }
    step->StarterPid = 0;
  }
}

// Runs handler on a request of the step id (and the extra int, when
// given); the int answered, or -99 when none came.
template <class Handler>
int direct(bool from_daemon, const int* extra = nullptr) {
  StreamPair p;
  CvStream& out = *p.peer;
  out.encode();
  string sid(kStepId);
  EXPECT_TRUE(out.route(sid));
  if (extra) {
    int v = *extra;
    EXPECT_TRUE(out.route(v));
  }
  EXPECT_TRUE(out.endofrecord(1));
  Handler h;
  run_from(h, p.node, from_daemon);
  out.decode();
  int answer = -99;
  if (!out.route(answer) || !out.skiprecord()) return -99;
  return answer;
}

TEST(StartdJobOrdersTest, DirectCommandsAnswerAndActOnlyForTheClusterDaemons) {
  struct Case {
    const char* name;
    int (*run)(bool);
    bool from_daemon;
    int want_answer;
    Status::state_code want_state;
  } cases[] = {
      {"kill from a user", [](bool f) { return direct<KillJobCommand>(f); }, false, 0, Status::STATE_PENDING},
      {"kill from the scheduler, no status file", [](bool f) { return direct<KillJobCommand>(f); }, true, 0,
       Status::STATE_REJECTED},
      {"vacate from a user", [](bool f) { return direct<VacateJobCommand>(f); }, false, -1,
       Status::STATE_PENDING},
      {"vacate from the scheduler", [](bool f) { return direct<VacateJobCommand>(f); }, true, 1,
       Status::STATE_VACATED},
      {"verify from a user", [](bool f) { return direct<VerifyJobCommand>(f, &kDispatch); }, false, 0,
       Status::STATE_PENDING},
      {"verify from the scheduler", [](bool f) { return direct<VerifyJobCommand>(f, &kDispatch); }, true, 1,
       Status::STATE_PENDING},
      {"complete from a user", [](bool f) { return direct<CompleteJobInboundCommand>(f); }, false, 0,
       Status::STATE_PENDING},
      {"initiate-exec from a user", [](bool f) { return direct<InitiateExecInboundCommand>(f); }, false, -1,
       Status::STATE_PENDING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Startd d(1);
    TableStep step = table_step(d, Status::STATE_PENDING, kDispatch);
    EXPECT_EQ(c.run(c.from_daemon), c.want_answer);
    EXPECT_EQ(step->_status->state(), c.want_state);
  }
}

}  // namespace
