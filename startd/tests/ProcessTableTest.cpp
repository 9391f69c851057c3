// The process table against synthetic /proc trees: stat lines and their
// labels, failures of the walk, the growth of its arrays, the usage of a
// starter's descendants, the direct children of a starter, processes that
// end while the table is read; the starter table's usage collection over
// steps whose starters live in such a tree, and the children of an ended
// starter that its reaper kills.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ProcessTable.h"
#include "Startd.h"
#include "StartdTestFixture.h"
#include "SyntheticProcTree.h"
#include "job/DispatchUsage.h"
#include "thread/LockTrace.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/CaptureLog.h"

namespace {
using startd_unit::TableStep;
using startd_unit::utime;

using Proc = startd_unit::FakeProc;
using ProcTree = startd_unit::SyntheticProcTree;

int64_t micros(long ticks) {
  long h = sysconf(_SC_CLK_TCK);
  return static_cast<int64_t>(ticks / h) * 1000000 + (1000000 / h) * (ticks % h);
}

// Walks the table under its lock and answers walk_tree's result.
int walk(ProcessTable& t) {
  TracedLock g(t._lock, TracedLock::WRITE, "test", __LINE__, "process table");
  return t.walk_tree();
}

ProcessTableEntry* entry(ProcessTable& t, int pid) REQUIRES(t._lock) {
  for (ProcessTableEntry* e = t.top(); e && e != t.bottom(); ++e)
    if (e->pid == pid) return e;
  return nullptr;
}

// The daemon reads the tree at root while it lives.
class ProcRootEnv {
 public:
  explicit ProcRootEnv(const string& root) { setenv("CV_STARTD_PROC_ROOT", root.c_str(), 1); }
  ~ProcRootEnv() { unsetenv("CV_STARTD_PROC_ROOT"); }
};
}  // namespace

TEST(ProcessTableTest, StatLinesGiveLabelsStateParentAndTimes) {
  struct Case {
    Proc p;
    const char* label;
  } cases[] = {
      {{42, 1, "sleep", 'S', 7, 3, 0, 0}, "sleep"},
      {{43, 1, "defunct", 'Z'}, "*zombie*"},
      {{0, 0, "swapper", 'R'}, "*kernel*"},
      // Blanks and a closing parenthesis with fields after it in the name.
      {{44, 42, "a b) x 1", 'R', 9, 8, 7, 6}, "a b) x 1"},
      {{45, 42, "a_name_longer_than_fifteen", 'S'}, "a_name_longer_t"},
  };
  for (const Case& c : cases) {
    ProcTree tree;
    tree.add(c.p);
    ProcessTable t(tree.root());
    TracedLock g(t._lock, TracedLock::WRITE, "test", __LINE__, "process table");
    ASSERT_EQ(t.walk_tree(), 1) << c.label;
    ProcessTableEntry* e = entry(t, c.p.pid);
    ASSERT_NE(e, nullptr) << c.label;
    EXPECT_STREQ(e->label, c.label);
    EXPECT_EQ(e->ppid, c.p.ppid) << c.label;
    ASSERT_NE(e->proc, nullptr);
    EXPECT_EQ(e->proc->pi_state, c.p.state) << c.label;
    EXPECT_EQ(e->proc->utime, c.p.utime) << c.label;
    EXPECT_EQ(e->proc->cstime, c.p.cstime) << c.label;
    EXPECT_EQ(e->proc->minflt, 11u) << c.label;
    EXPECT_EQ(e->proc->majflt, 3u) << c.label;
    EXPECT_EQ(e->uid, 0);
  }
}

TEST(ProcessTableTest, WalkFailsOnUnreadableTablesAndSkipsEndedProcesses) {
  struct Case {
    const char* name;
    void (*plant)(ProcTree&);
    int want;
    const char* log;  // a text the log must hold, or null
  } cases[] = {
      {"38 fields are enough",
       [](ProcTree& t) {
         t.add({7, 1, "p"}, 38);
       },
       1, nullptr},
      {"37 fields fail",
       [](ProcTree& t) {
         t.add({7, 1, "p"}, 37);
       },
       0, "has only 37 item(s) instead of 38."},
      {"no name in parentheses", [](ProcTree& t) { t.write(7, "7 p S 1\n"); }, 0, "has only 4 item(s)"},
      // A process that ended after the directory was listed: its stat file
      // is gone. The walk goes on without it.
      {"stat file gone", [](ProcTree& t) { mkdir(t.path("proc/8").c_str(), 0755); }, 1, nullptr},
      {"empty stat file", [](ProcTree& t) { t.write(8, ""); }, 0, "Unable to read the "},
      {"stat is a directory",
       [](ProcTree& t) {
         mkdir(t.path("proc/8").c_str(), 0755);
         mkdir(t.path("proc/8/stat").c_str(), 0755);
       },
       0, "Unable to read the "},
      {"pid entry is a file", [](ProcTree& t) { std::ofstream(t.path("proc/8")) << "x"; }, 0, "Cannot open "},
      {"no proc directory", [](ProcTree& t) { rmdir(t.path("proc").c_str()); }, 0,
       "Cannot open /proc directory."},
  };
  for (const Case& c : cases) {
    ProcTree tree;
    c.plant(tree);
    if (std::string(c.name) != "no proc directory") tree.add({9, 1, "other"});
    CaptureLog log(D_ALWAYS);
    ProcessTable t(tree.root());
    TracedLock g(t._lock, TracedLock::WRITE, "test", __LINE__, "process table");
    EXPECT_EQ(t.walk_tree(), c.want) << c.name;
    if (c.log) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << c.name << ": " << log.text();
    }
    if (c.want == 1) {
      EXPECT_NE(entry(t, 9), nullptr) << c.name;
      EXPECT_EQ(entry(t, 8), nullptr) << c.name;
    }
  }
}

TEST(ProcessTableTest, ArraysGrowInStepsAndFollowTheProcessCount) {
  ProcTree tree;
  for (int pid = 1; pid <= 1023; ++pid) tree.add({pid, 1, "p"});
  ProcessTable t(tree.root());
  {
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    ASSERT_EQ(walk(t), 1);
    TracedLock g(t._lock, TracedLock::WRITE, "test", __LINE__, "process table");
    EXPECT_EQ(t.processCount(), 1023);
    EXPECT_EQ(t.procCapacity(), 1024);
    EXPECT_EQ(t.nodeCapacity(), 1024);
    EXPECT_EQ(log.text().find("Allocating ProcInfo Table"), std::string::npos);
  }
  tree.add({1024, 1, "p"});
  {
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    ASSERT_EQ(walk(t), 1);
    TracedLock g(t._lock, TracedLock::WRITE, "test", __LINE__, "process table");
    EXPECT_EQ(t.processCount(), 1024);
    EXPECT_EQ(t.procCapacity(), 1123);
    EXPECT_NE(log.text().find("Allocating ProcInfo Table for 1123 processes."), std::string::npos);
    // The Node array follows the count once it reaches it.
    EXPECT_EQ(t.nodeCapacity(), 1025);
  }
  // Far fewer processes: the ProcInfo array stays, the Node array shrinks.
  for (int pid = 11; pid <= 1024; ++pid) tree.remove(pid);
  ASSERT_EQ(walk(t), 1);
  TracedLock g(t._lock, TracedLock::WRITE, "test", __LINE__, "process table");
  EXPECT_EQ(t.processCount(), 10);
  EXPECT_EQ(t.procCapacity(), 1123);
  EXPECT_EQ(t.nodeCapacity(), 11);
}

TEST(ProcessTableTest, JobUsageCountsEveryGenerationAndTheStarterOnlyForItself) {
  ProcTree tree;
  tree.add({100, 1, "Corva_starter", 'S', 50, 20, 7, 3});  // starter
  tree.add({101, 100, "job", 'S', 100, 10, 40, 4});        // child
  tree.add({102, 101, "sh", 'S', 200, 20, 0, 0});          // grandchild
  tree.add({103, 102, "sleep", 'S', 300, 30, 5, 5});       // great-grandchild
  tree.add({104, 100, "zombie", 'Z', 1, 1, 0, 0});         // second child
  tree.add({200, 1, "other", 'S', 999, 999, 999, 999});    // not the step's
  ProcessTable t(tree.root());
  TracedLock g(t._lock, TracedLock::WRITE, "test", __LINE__, "process table");
  ASSERT_EQ(t.walk_tree(), 1);
  Rusage starter, job;
  t.collect_job_usage(entry(t, 100), &starter, &job);
  EXPECT_EQ(utime(starter), micros(50));
  EXPECT_EQ(starter._ru.ru_stime_sec * 1000000 + starter._ru.ru_stime_usec, micros(20));
  EXPECT_EQ(starter._ru.ru_minflt, 11);
  // The starter's waited-for children, then every live descendant's own
  // and waited-for usage.
  EXPECT_EQ(utime(job),
            micros(7) + micros(100) + micros(40) + micros(200) + micros(300) + micros(5) + micros(1));
  EXPECT_EQ(job._ru.ru_stime_sec * 1000000 + job._ru.ru_stime_usec,
            micros(3) + micros(10) + micros(4) + micros(20) + micros(30) + micros(5) + micros(1));
  EXPECT_LT(job._ru.ru_utime_usec, 1000000);
  t.freeNodes();
  for (ProcessTableEntry* e = t.top(); e != t.bottom(); ++e) EXPECT_FALSE(e->ru || e->cru) << e->pid;
}

TEST(ProcessTableTest, ChildPidsFitTheArrayOrNoneIsGiven) {
  ProcTree tree;
  tree.add({50, 1, "Corva_starter"});
  for (int pid : {51, 52, 53}) tree.add({pid, 50, "task"});
  tree.add({54, 51, "grandchild"});
  ProcessTable t(tree.root());
  TracedLock g(t._lock, TracedLock::WRITE, "test", __LINE__, "process table");
  int pids[4] = {0, 0, 0, 0};
  EXPECT_EQ(t.get_child_pids(50, 4, pids), 0) << "no snapshot yet";
  ASSERT_EQ(t.walk_tree(), 1);
  EXPECT_EQ(t.child_count(50), 3);
  struct Case {
    int size;
    int want;
  } cases[] = {{4, 3}, {3, 3}, {2, 0}};
  for (const Case& c : cases) {
    CaptureLog log(D_ALWAYS);
    int got[4] = {0, 0, 0, 0};
    EXPECT_EQ(t.get_child_pids(50, c.size, got), c.want) << c.size;
    EXPECT_EQ(got[2] != 0, c.want == 3) << "a third pid is stored only when it fits: " << c.size;
    std::vector<int> listed(got, got + c.want);
    if (c.want == 3) {
      std::sort(listed.begin(), listed.end());
      EXPECT_EQ(listed, (std::vector<int>{51, 52, 53}));
    } else {
      EXPECT_NE(log.text().find("number of processes greater than 2"), std::string::npos) << log.text();
    }
  }
}

TEST(ProcessTableTest, UserNamesOfTheWellKnownIds) {
  char buf[64];
  struct Case {
    int uid;
    const char* name;
  } cases[] = {{0, "root"}, {1, "init"}, {2, "swapper"}, {0x7ffffff0, ""}};
  for (const Case& c : cases)
    EXPECT_STREQ(ProcessTableEntry::idtouser(c.uid, buf, sizeof buf), c.name) << c.uid;
}

namespace {
// A daemon whose process table reads tree, with steps in its table.
struct UsageDaemon {
  explicit UsageDaemon(const ProcTree& tree) : env(tree.root()), d(1) {}
  ProcRootEnv env;
  Startd d;
};

int64_t step_utime(StartdStep* s) {
  return utime(s->dispatchUsage()->step_usage);
}
int64_t starter_utime(StartdStep* s) {
  return utime(s->dispatchUsage()->starter_usage);
}
int flags(StartdStep* s) {
  StepLockGuard g(*s, "test");
  return s->Flags;
}
}  // namespace

TEST(ProcessTableTest, StarterTableCollectsTheUsageOfStepsWhoseStartersAreFound) {
  ProcTree tree;
  tree.add({300, 1, "Corva_starter", 'S', 10, 0, 20, 0});
  tree.add({301, 300, "job", 'S', 30, 0, 0, 0});
  tree.add({400, 1, "Corva_starter", 'S', 5, 0, 0, 0});
  tree.add({401, 400, "job", 'S', 60, 0, 0, 0});
  UsageDaemon u(tree);
  TableStep found(u.d, Status::STATE_RUNNING, "node.9.0");
  TableStep absent(u.d, Status::STATE_RUNNING, "node.9.1");
  TableStep signalled(u.d, Status::STATE_RUNNING, "node.9.2");
  TableStep no_starter(u.d, Status::STATE_RUNNING, "node.9.3");
  {
    StepLockGuard g1(*found.get(), "test");
    found->StarterPid = 300;
  }
  {
    StepLockGuard g2(*absent.get(), "test");
    absent->StarterPid = 999;
  }
  {
    StepLockGuard g3(*signalled.get(), "test");
    signalled->StarterPid = 400;
    signalled->Flags |= 0x100;
  }
  ASSERT_EQ(u.d.Starters.calc_job_usage(0, nullptr), 0);
  EXPECT_EQ(starter_utime(found), micros(10));
  EXPECT_EQ(step_utime(found), micros(20) + micros(30));
  EXPECT_EQ(found->dispatchUsage()->eventCount(), 0) << "a periodic sample records no event";
  for (StartdStep* s : {absent.get(), signalled.get(), no_starter.get()}) {
    EXPECT_EQ(step_utime(s), 0) << s->id().c_str();
    EXPECT_EQ(starter_utime(s), 0) << s->id().c_str();
  }
  for (StartdStep* s : {found.get(), absent.get(), signalled.get(), no_starter.get()})
    EXPECT_EQ(flags(s) & 0x10, 0) << "the pass mark is cleared: " << s->id().c_str();

  // A walk that fails changes no step.
  tree.add({302, 300, "job"}, 37);
  CaptureLog log(D_ALWAYS);
  EXPECT_EQ(u.d.Starters.calc_job_usage(0, nullptr), -1);
  EXPECT_NE(log.text().find("STARTD: Unable to obtain resource usage for starters children in walk_tree()."),
            std::string::npos);
  EXPECT_EQ(step_utime(found), micros(20) + micros(30));
  EXPECT_EQ(flags(found) & 0x10, 0);
}

TEST(ProcessTableTest, OneStepAndItsAccountingEvents) {
  ProcTree tree;
  tree.add({300, 1, "Corva_starter", 'S', 10, 0, 20, 0});
  UsageDaemon u(tree);
  struct Case {
    const char* sid;
    int version;
    bool detail;
    int64_t want_step;  // after recordAcctingEvent
  } cases[] = {
      // A step of a current version follows its own accounting flags.
      {"node.8.0", 230, true, micros(20)},
      {"node.8.1", 230, false, 0},
  };
  for (const Case& c : cases) {
    TableStep s(u.d, Status::STATE_RUNNING, c.sid);
    s->setOldestCVVersion(c.version);
    s->acctFlags(c.detail ? Step::ACCTING_ON | Step::ACCTING_DETAIL : Step::ACCTING_ON);
    {
      StepLockGuard g(*s.get(), "test");
      s->StarterPid = 300;
    }
    EXPECT_EQ(u.d.Starters.calc_job_usage(s.get(), 0, nullptr), 0) << c.sid;
    EXPECT_EQ(step_utime(s), c.want_step) << c.sid << ": usage only with detail";
    u.d.Starters.recordAcctingEvent(s.get(), "preempt_start");
    DispatchUsage* du = s->dispatchUsage();
    ASSERT_EQ(du->eventCount(), 1) << c.sid << ": the event is recorded either way";
    EXPECT_STREQ(du->event(0)->event_name.c_str(), "preempt_start");
    EXPECT_EQ(utime(du->event(0)->step_usage), c.want_step) << c.sid;
  }
  u.d.Starters.recordAcctingEvent(nullptr, "preempt_end");
}

TEST(ProcessTableTest, ReaperKillsEveryChildOfTheEndedStarterInTheLastSnapshot) {
  // Real processes stand for the children of a starter that is not: the
  // snapshot says whose children they are.
  constexpr int kChildren = 11;  // one more than a one-task step's array
  std::vector<std::unique_ptr<ScopedChild>> children;
  ProcTree tree;
  const int starter = 999999;
  tree.add({starter, 1, "Corva_starter"});
  for (int i = 0; i < kChildren; ++i) {
    pid_t p = fork();
    ASSERT_GE(p, 0);
    if (p == 0) {
      pause();
      _exit(0);
    }
    children.push_back(std::make_unique<ScopedChild>(p));
    tree.add({p, starter, "task"});
  }
  UsageDaemon u(tree);
  TableStep s(u.d, Status::STATE_RUNNING, "node.7.0");
  {
    StepLockGuard g(*s.get(), "test");
    // A recovery starter took over: the ended one's end is not the step's.
    s->StarterPid = 0;
  }
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  // The starter "was spawned" now: no snapshot yet, nothing is known to kill.
  const int64_t spawned = ProcessTable::monotonic_ms();
  u.d.Starters.reaper(starter, SIGKILL, s.get(), spawned);
  EXPECT_NE(log.text().find("Found 0 child processes of the starter 999999"), std::string::npos)
      << log.text();
  for (auto& c : children) {
    int status = 0;
    EXPECT_EQ(waitpid(c->get(), &status, WNOHANG), 0) << "killed without a snapshot";
  }
  ASSERT_EQ(u.d.Starters.calc_job_usage(0, nullptr), 0);
  // A snapshot begun before the starter's spawn shows the children of an
  // earlier process of that pid: none is killed.
  log.clear();
  u.d.Starters.reaper(starter, SIGKILL, s.get(), ProcessTable::monotonic_ms() + 1000);
  EXPECT_NE(log.text().find("Found 0 child processes of the starter 999999"), std::string::npos)
      << log.text();
  for (auto& c : children) {
    int status = 0;
    EXPECT_EQ(waitpid(c->get(), &status, WNOHANG), 0) << "killed from a snapshot older than the starter";
  }
  log.clear();
  u.d.Starters.reaper(starter, SIGKILL, s.get(), spawned);
  std::string text = log.text();
  EXPECT_NE(text.find("Found 11 child processes of the starter 999999"), std::string::npos) << text;
  for (auto& c : children) {
    EXPECT_NE(text.find("Sending SIGKILL to " + std::to_string(c->get()) + "\n"), std::string::npos) << text;
    int status = 0;
    ASSERT_TRUE(c->wait(&status)) << "not killed";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
}

TEST(ProcessTableTest, ReaperLeavesAPidThatAnotherProcessHasTakenSinceTheSnapshot) {
  // Two real processes stand for the ended starter's children. After the
  // snapshot one of them "ends" and its pid goes to a new process (a new
  // start time in its stat file): only the other one is killed.
  std::vector<std::unique_ptr<ScopedChild>> children;
  ProcTree tree;
  const int starter = 999998;
  tree.add({starter, 1, "Corva_starter"});
  for (int i = 0; i < 2; ++i) {
    pid_t p = fork();
    ASSERT_GE(p, 0);
    if (p == 0) {
      pause();
      _exit(0);
    }
    children.push_back(std::make_unique<ScopedChild>(p));
    tree.add({p, starter, "task"});
  }
  UsageDaemon u(tree);
  TableStep s(u.d, Status::STATE_RUNNING, "node.8.0");
  {
    StepLockGuard g(*s.get(), "test");
    s->StarterPid = 0;
  }
  const int64_t spawned = ProcessTable::monotonic_ms();
  ASSERT_EQ(u.d.Starters.calc_job_usage(0, nullptr), 0);
  Proc reused{children[1]->get(), 1, "unrelated"};
  reused.start_time = 987654;
  tree.add(reused);
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  u.d.Starters.reaper(starter, SIGKILL, s.get(), spawned);
  std::string text = log.text();
  EXPECT_NE(text.find("Sending SIGKILL to " + std::to_string(children[0]->get()) + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Sending SIGKILL to " + std::to_string(children[1]->get()) + "\n"), std::string::npos) << text;
  int status = 0;
  ASSERT_TRUE(children[0]->wait(&status)) << "not killed";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(waitpid(children[1]->get(), &status, WNOHANG), 0) << "a process that is not the starter's child was killed";
}
