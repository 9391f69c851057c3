// Preempt and resume of a step on this node (process tracking on a private
// freezer group, in which the step's starter 0 has an empty group of its
// own): a preempt of a pending step is held and carried out when the step
// becomes ready, and a resume before that only cancels it; a running step
// is stopped once, with its wall-clock timer held, and resumed with the
// timer armed again; an ended step is left alone; without process tracking
// nothing is stopped; a resume of the node tree that overtakes its preempt
// is not undone by that preempt.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/LocalMailer.h"
#include "net/LocalHost.h"
#include "JobPreemptCommand.h"
#include "JobResumeCommand.h"
#include "job/DispatchUsage.h"
#include "job/EventUsage.h"
#include "Startd.h"
#include "StartdJobCmd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "job/StepVars.h"
#include "tests/StartdTestFixture.h"
#include "thread/Thread.h"
#include "thread/Timer.h"
#include "util/FreezerGroup.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/PrivateFreezer.h"
#include "util/testing/TempDir.h"

namespace {
using namespace startd_unit;

const char* kStepId = "schedd.example.9.0";

bool logged(const CaptureLog& log, const std::string& text) { return log.text().find(text) != std::string::npos; }

// A cluster configuration with process tracking on but no freezer group
// made, so that every freeze and thaw fails, and with the administrators'
// mail going into a spool directory; taken away again with the object.
class FailingTracking {
 public:
  FailingTracking() {
    mkdir(dir_.file("mail").c_str(), 0700);
    write_file(dir_.file("StartdLog"), "an earlier line of the daemon's log\n");
    CvCluster* c = CvCluster::createNew();
    Vector<string> admins(0, 5);
    admins.insert(string("root"));
    c->set_strings(CV_VarAdministrators, admins);
    c->set_string(CV_VarMailProgram, string(""));
    c->set_string(CV_VarMailSpool, string(dir_.file("mail").c_str()));
    c->set_string(CV_VarStartdLog, string(dir_.file("StartdLog").c_str()));
    c->set_int(CV_VarProcessTracking, 1);
    CvConfig::set_this_cluster(c);
  }
  ~FailingTracking() {
    CvConfig::set_this_cluster(nullptr);
    LocalMailer::configure(nullptr, nullptr);
  }
  std::vector<std::string> mails() const {
    std::vector<std::string> all;
    if (DIR* m = opendir(dir_.file("mail").c_str())) {
      while (dirent* e = readdir(m))
        if (strncmp(e->d_name, "mail.", 5) == 0) all.push_back(read_file(dir_.file("mail") + "/" + e->d_name));
      closedir(m);
    }
    return all;
  }

 private:
  TempDir dir_{"preemptmail"};
};

// Process tracking on, on a private freezer group: made before the daemon
// (which empties the groups when it goes) and taken away after it. start
// makes the daemon's group and the job group of starter 0, the starter of
// every step of these tests. ok() is false where no freezer group can be
// made (the test skips).
class TrackedNode {
 public:
  TrackedNode() {
    if (!freezer_.ok()) return;
    freezer_.use();
    CvCluster* c = CvCluster::createNew();
    c->set_int(CV_VarProcessTracking, 1);
    CvConfig::set_this_cluster(c);
  }
  ~TrackedNode() { CvConfig::set_this_cluster(nullptr); }
  bool ok() const { return freezer_.ok(); }
  std::string why() const { return freezer_.why(); }
  bool start(Startd& d) {
    if (d.tracking.process_tracking_start() != 0) return false;
    group_ = std::string(d.tracking.daemonDir().c_str()) + "/0";
    return mkdir(group_.c_str(), 0644) == 0;
  }
  std::string state() const {
    FreezerGroup g(FreezerGroup::V1);
    string word;
    return g.readState(g.stateFile(group_.c_str()), word) == 0 ? std::string(word.c_str()) : std::string();
  }

 private:
  PrivateFreezer freezer_{FreezerGroup::V1};
  std::string group_;
};

TEST(StartdPreemptTest, APreemptStopsARunningStepOnceAndAResumeContinuesIt) {
  struct Case {
    const char* what;
    bool tracked;  // process tracking on
    Status::state_code state;
    int preempt_rc;
    bool stopped;        // after the preempt
    bool pending;        // a preempt held for readiness
    const char* preempt_log;
    int unpreempt_rc;
    const char* unpreempt_log;  // null: nothing is resumed
  } cases[] = {
      {"running", true, Status::STATE_RUNNING, 0, true, false,
       "stop: Suspended Starter 0 with id schedd.example.9.0", 0, "resume: Resumed Starter 0 schedd.example.9.0"},
      {"pending", true, Status::STATE_PENDING, 0, false, true,
       "JOB_PREEMPT: step schedd.example.9.0 has not reached READY state, setting a pending preempt request.", 0,
       nullptr},
      {"completed", true, Status::STATE_COMPLETED, 1, false, false,
       "Step schedd.example.9.0 is either terminated or in the process of termination. Skipping preemption.", 1,
       nullptr},
      // Nothing could freeze the job: the step runs on and the starter is
      // not told that it was preempted; the resume finds nothing stopped.
      {"running, tracking off", false, Status::STATE_RUNNING, 1, false, false,
       "JOB_PREEMPT: Process tracking is off on this machine, the processes of step schedd.example.9.0 cannot be "
       "frozen. Skipping preemption.",
       0, "Sending unpreempt trans to starter"},
      {"pending, tracking off", false, Status::STATE_PENDING, 1, false, false,
       "JOB_PREEMPT: Process tracking is off on this machine, the processes of step schedd.example.9.0 cannot be "
       "frozen. Skipping preemption.",
       0, "Sending unpreempt trans to starter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TrackedNode> node;
    if (c.tracked) {
      node = std::make_unique<TrackedNode>();
      if (!node->ok()) {
        GTEST_SKIP() << node->why();
      }
    }
    CaptureLog log(D_ALWAYS | D_FULLDEBUG | D_TRANSACTION);
    Startd d(1);
    if (node) {
      ASSERT_TRUE(node->start(d)) << log.text();
    }
    TableStep entry(d, c.state, kStepId, 1000);
    StartdStep* step = entry.get();
    step->is_primary_node = 1;
    step->getStepVars().writeWallClockLimit().set(600, -1);
    step->setupWallClock();
    ASSERT_NE(step->wallClockTimer(1), nullptr);
    StepLockGuard stepHold(*step, "test");
    EXPECT_EQ(step->preempt(), c.preempt_rc);
    EXPECT_EQ(step->_stopped != 0, c.stopped);
    EXPECT_EQ(step->_pending_preempt != 0, c.pending);
    EXPECT_TRUE(logged(log, c.preempt_log)) << log.text();
    EXPECT_EQ(logged(log, "Sending preempt trans to starter"), c.stopped) << log.text();
    EXPECT_EQ(step->wallClockTimer(1)->status(), c.stopped ? Timer::SUSPENDED : Timer::TIMER_ACTIVE);
    if (c.stopped) {
      EXPECT_EQ(node->state(), "FROZEN");
      // A second preempt finds the step stopped and changes nothing.
      EXPECT_EQ(step->preempt(), 0);
      EXPECT_TRUE(logged(log, "Step schedd.example.9.0 is already stopped.")) << log.text();
      EXPECT_EQ(step->time_slice_counter, 1);
    }
    EXPECT_EQ(step->unpreempt(), c.unpreempt_rc);
    EXPECT_EQ(step->_stopped, 0);
    EXPECT_EQ(step->_pending_preempt, 0);
    if (c.unpreempt_log)
      EXPECT_TRUE(logged(log, c.unpreempt_log)) << log.text();
    else
      EXPECT_FALSE(logged(log, "Sending unpreempt trans to starter")) << log.text();
    EXPECT_EQ(step->wallClockTimer(1)->status(), Timer::TIMER_ACTIVE);
    if (node) {
      EXPECT_EQ(node->state(), "THAWED");
    }
  }
}

TEST(StartdPreemptTest, AHeldPreemptIsCarriedOutWhenTheStepBecomesReady) {
  TrackedNode node;
  if (!node.ok()) {
    GTEST_SKIP() << node.why();
  }
  CaptureLog log(D_ALWAYS | D_FULLDEBUG | D_TRANSACTION);
  Startd d(1);
  ASSERT_TRUE(node.start(d)) << log.text();
  TableStep entry(d, Status::STATE_PENDING, kStepId, 1000);
  StartdStep* step = entry.get();
  StatusLockGuard statusHold(*step, "test");
  StepLockGuard stepHold(*step, "test");
  ASSERT_EQ(step->preempt(), 0);
  ASSERT_EQ(step->_stopped, 0);
  step->_status->state(Status::STATE_READY);
  step->handle_state_change(Status::STATE_READY);
  EXPECT_EQ(step->_stopped, 1);
  EXPECT_EQ(step->_pending_preempt, 0);
  EXPECT_TRUE(logged(log, "stop: Suspended Starter 0 with id schedd.example.9.0")) << log.text();
  EXPECT_EQ(node.state(), "FROZEN");
}

// A resume of the node tree that is carried out before the thread of the
// preempt it followed gets to the step: the preempt is skipped, so that
// the step is not left frozen after its resume.
TEST(StartdPreemptTest, AResumeThatOvertakesTheNodeTreesPreemptIsNotUndone) {
  TrackedNode node;
  if (!node.ok()) {
    GTEST_SKIP() << node.why();
  }
  Thread::initialize();
  CaptureLog log(D_ALWAYS | D_FULLDEBUG | D_TRANSACTION);
  Startd d(1);
  ASSERT_TRUE(node.start(d)) << log.text();
  TableStep entry(d, Status::STATE_RUNNING, kStepId, 1000);
  StartdStep* step = entry.get();
  // Each command holds a reference on the step, as deliver leaves it.
  StartdJobCmd preempt, resume;
  for (StartdJobCmd* cmd : {&preempt, &resume}) {
    step->ref("test");
    cmd->step = step;
  }
  {
    // The preempt order is taken and its thread started; the resume order
    // is taken before that thread runs.
    ChildrenStatusGuard childrenHold(*step, "test");
    step->_expt_state = Status::STATE_PREEMPTED;
    preempt.preemptStep();
    step->cleanHierarchicalStatus();
  }
  resume.resumeStep();
  EXPECT_TRUE(eventually([&] {
    return logged(log, "H_PREEMPT_JOB: Step schedd.example.9.0 was resumed before it was preempted. Skipping "
                       "preemption.");
  })) << log.text();
  StepLockGuard stepHold(*step, "test");
  EXPECT_EQ(step->_stopped, 0);
  EXPECT_FALSE(logged(log, "Sending preempt trans to starter")) << log.text();
  EXPECT_EQ(node.state(), "THAWED");
}

// Runs a direct order (it has no answer) for kStepId from a daemon of the
// cluster.
template <class Handler>
void order() {
  StreamPair p;
  p.peer->encode();
  string sid(kStepId);
  EXPECT_TRUE(p.peer->route(sid));
  EXPECT_TRUE(p.peer->endofrecord(1));
  Handler h;
  run_from(h, p.node, true);
}

std::vector<std::string> events(StartdStep* s) {
  std::vector<std::string> names;
  StepLockGuard stepHold(*s, "test");
  if (DispatchUsage* du = s->dispatchUsage())
    for (int i = 0; i < du->eventCount(); ++i) names.push_back(du->event(i)->event_name.c_str());
  return names;
}

TEST(StartdPreemptTest, TheDirectOrdersRecordTheirEventsAndAFailedResumeVacatesTheStep) {
  struct Case {
    const char* what;
    bool freezing_fails;
  } cases[] = {{"freezing works", false}, {"freezing fails", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<FailingTracking> failing;
    std::unique_ptr<TrackedNode> node;
    if (c.freezing_fails) {
      failing = std::make_unique<FailingTracking>();
    } else {
      node = std::make_unique<TrackedNode>();
      if (!node->ok()) {
        GTEST_SKIP() << node->why();
      }
    }
    CaptureLog log(D_ALWAYS | D_FULLDEBUG | D_TRANSACTION);
    Startd d(1);
    if (node) {
      ASSERT_TRUE(node->start(d)) << log.text();
    }
    TableStep step(d, Status::STATE_RUNNING, kStepId, 1000);
    order<JobPreemptCommand>();
    EXPECT_TRUE(logged(log, "stop: Suspended Starter 0 with id schedd.example.9.0")) << log.text();
    order<JobResumeCommand>();
    std::vector<std::string> names = events(step);
    auto start_at = std::find(names.begin(), names.end(), "preempt_start");
    auto end_at = std::find(names.begin(), names.end(), "preempt_end");
    EXPECT_TRUE(start_at != names.end() && end_at != names.end() && start_at < end_at)
        << ::testing::PrintToString(names);
    EXPECT_EQ(logged(log, "resume: Resumed Starter 0 schedd.example.9.0"), !c.freezing_fails) << log.text();
    EXPECT_EQ(logged(log, "VACATE_JOB: no starter process active for step schedd.example.9.0."), c.freezing_fails)
        << log.text();
  }
}

TEST(StartdPreemptTest, AFailedFreezeOrThawMailsTheAdministrators) {
  FailingTracking tracking;
  CaptureLog log(D_ALWAYS | D_FULLDEBUG | D_TRANSACTION);
  Startd d(1);
  TableStep entry(d, Status::STATE_RUNNING, kStepId, 1000);
  StartdStep* step = entry.get();
  const std::string host = local_host_name().c_str();
  StepLockGuard stepHold(*step, "test");
  // A stop whose freeze fails still stops the step and tells the starter.
  EXPECT_EQ(step->preempt(), 1);
  EXPECT_EQ(step->_stop_rc, StartdStep::FAIL_KE);
  EXPECT_EQ(step->_stopped, 1);
  EXPECT_TRUE(logged(log, "Sending preempt trans to starter")) << log.text();
  EXPECT_TRUE(logged(log, "Reporting job suspension error to administrators.")) << log.text();
  std::vector<std::string> mails = tracking.mails();
  ASSERT_EQ(mails.size(), 1u);
  for (const char* text :
       {"Subject: Corvane Problem", "The process tracking kernel extension was unable to stop\nthe job step's processes.",
        "an earlier line of the daemon's log"})
    EXPECT_NE(mails[0].find(text), std::string::npos) << text << "\n" << mails[0];
  EXPECT_NE(mails[0].find("Step schedd.example.9.0 encountered an error during suspension on machine " + host +
                          ". Depending on the severity of this error the step may fail to restart during resume."),
            std::string::npos)
      << mails[0];
  // A resume whose thaw fails leaves the step stopped and sends no order.
  EXPECT_EQ(step->unpreempt(), 1);
  EXPECT_EQ(step->_resume_rc, StartdStep::FAIL_KE);
  EXPECT_EQ(step->_stopped, 1);
  EXPECT_FALSE(logged(log, "resume: Resumed Starter")) << log.text();
  EXPECT_TRUE(logged(log, "Reporting job resumption failure to administrators.")) << log.text();
  mails = tracking.mails();
  ASSERT_EQ(mails.size(), 2u);
  bool resume_mail = false;
  for (const std::string& m : mails)
    resume_mail = resume_mail ||
                  (m.find("Step schedd.example.9.0 encountered an error during resume on machine " + host + ".") !=
                       std::string::npos &&
                   m.find("The process tracking kernel extension was unable to continue\nthe job step's processes.") !=
                       std::string::npos);
  EXPECT_TRUE(resume_mail) << mails[0] << mails[1];
}

// A stand-in starter that blocks SIGUSR1 and SIGCONT, so that what it was
// sent stays pending where /proc shows it; killed and reaped with the object.
class BlockingChild {
 public:
  BlockingChild() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGCONT);
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    pid = fork();
    if (pid == 0) {
      for (;;) pause();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  ~BlockingChild() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Whether sig is pending for the child.
  bool pending(int sig) const {
    std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("ShdPnd:");
    if (at == std::string::npos) return false;
    unsigned long long mask = strtoull(status.c_str() + at + 7, nullptr, 16);
    return (mask >> (sig - 1)) & 1;
  }
  pid_t pid = -1;
};

TEST(StartdPreemptTest, TheMachinePolicysOrdersSignalTheStarterAndChangeTheActivity) {
  CaptureLog log(D_ALWAYS);
  Startd d(1);
  TableStep entry(d, Status::STATE_RUNNING, kStepId, 1000);
  StartdStep* step = entry.get();
  StepLockGuard stepHold(*step, "test");
  step->State = 2;
  // Without a starter process the orders only log.
  step->suspend_order();
  step->resume_order();
  EXPECT_TRUE(logged(log, "Called suspend_order, but no starter process active")) << log.text();
  EXPECT_TRUE(logged(log, "Called resume_order, but no starter process active")) << log.text();
  EXPECT_EQ(step->State, 2);

  BlockingChild starter;
  ASSERT_GT(starter.pid, 0);
  step->StarterPid = starter.pid;
  step->suspend_order();
  EXPECT_EQ(step->State, 16);
  EXPECT_TRUE(eventually([&] { return starter.pending(SIGUSR1); })) << "no SIGUSR1 for the starter";
  EXPECT_FALSE(starter.pending(SIGCONT));
  step->resume_order();
  EXPECT_EQ(step->State, 2);
  EXPECT_TRUE(eventually([&] { return starter.pending(SIGCONT); })) << "no SIGCONT for the starter";
  step->StarterPid = 0;
}

}  // namespace
