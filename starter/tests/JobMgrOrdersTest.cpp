// The job manager's orders and limits on the step's status and children:
// which limit a reported limit type names and what it does, what an order
// does to a step that has already ended, and which children the
// terminating signal reaches (a checkpoint/restart step's prologs and
// epilogs are left alone).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/LocalHost.h"
#include "job/CvLimit.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "JobMgr.h"
#include "LockedDispatch.h"
#include "Starter.h"
#include "StarterProcess.h"
#include "StatusMgr.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"
#include "util/testing/Eventually.h"

namespace {

// A manager whose step ends where the epilogs would begin: cleanupJob is
// only counted, and the terminating signal goes to every task-type child.
class OrdersMgr : public JobMgr {
 public:
  OrdersMgr() : JobMgr(held_job()) { comp_name = "Corva_starter"; }
  ~OrdersMgr() override {
    // The children go with the manager, under the lock, after they ended.
    UiList<StarterProcess>::cursor_t c = nullptr;
    for (StarterProcess* p = process_list.next(c); p; p = process_list.next(c)) {
      if (!p->hasExited()) kill(p->getPid(), SIGKILL);
    }
  }
  int jobType() override { return 0; }
  void cleanupJob() override { ++cleanups; }
  int cleanups = 0;

 private:
  // One step of one node and one task, on no machine yet: the status
  // manager places it on this one.
  static Job* held_job() {
    Job* j = Job::createNew();
    j->get_ref("test");
    Step* step = Step::createNew();
    step->_id = "h1.42.0";
    auto* node = new Node;
    auto* task = new Task;
    auto* ti = new TaskInstance;
    ti->id(0);
    task->addTaskInstance(ti);
    node->addTask(task);
    step->addNode(node);
    j->addStep(step);
    return j;
  }
};

// A child of the step that records its end and nothing more.
class Child : public StarterProcess {
 public:
  Child(process_type t, JobMgr* m) : StarterProcess(t, m) {}
  ~Child() override { detach(); }
  void initialize() override {}
  void terminated() override { ended = true; }
  bool start() {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
    return spawnv(nullptr, 0, nullptr, "/bin/sleep", argv) > 0;
  }
  std::atomic<bool> ended{false};
};

class JobMgrOrdersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    set_local_host_name("node1");
    if (!ProcessQueuedInterrupt::process_manager) ProcessQueuedInterrupt::process_manager = new ProcessMgr;
    starter = std::make_unique<Starter>();
    mgr = std::make_unique<OrdersMgr>();
    starter->job_mgr = mgr.get();
    StepVars& vars = mgr->step()->getStepVars();
    vars.writeWallClockLimit().set(60, 50);
    vars.writeCkptTimeLimit().set(600, 500);
    vars.writeStepCpuLimit().set(6, 5);
    ASSERT_NE(status(), nullptr);
    status()->state(Status::STATE_RUNNING);
  }
  void TearDown() override {
    starter->job_mgr = nullptr;
    LockedDispatch::runLocked([&] { mgr.reset(); });
    starter.reset();
  }
  Status* status() { return mgr->statusMgr()->statusRec(); }
  std::string messages() {
    std::string all;
    for (int i = 0; i < status()->messages().size(); ++i) all += std::string(status()->messages()[i].c_str());
    return all;
  }

  std::unique_ptr<Starter> starter;
  std::unique_ptr<OrdersMgr> mgr;
};

// A reported limit with no process alive: the limit it names, the state the
// step ends in and whether the step is terminated (cleanupJob).
TEST_F(JobMgrOrdersTest, LimitTypesNameTheirLimits) {
  const struct {
    int type;
    int state;  // after the report
    int cleanups;
    const char* message;  // "" : none
  } cases[] = {
      {0, Status::STATE_REMOVED, 1, "Hard TASK_CPU limit exceeded. Soft limit 5, Hard limit 6"},
      {1, Status::STATE_RUNNING, 1, "Soft TASK_CPU limit exceeded. Soft limit 5, Hard limit 6"},
      {2, Status::STATE_REMOVED, 1, "Hard WALL_CLOCK limit exceeded. Soft limit 50, Hard limit 60"},
      {3, Status::STATE_RUNNING, 1, "Soft WALL_CLOCK limit exceeded. Soft limit 50, Hard limit 60"},
      {4, Status::STATE_REMOVED, 1, "Hard CKPT_TIME limit exceeded. Soft limit 500, Hard limit 600"},
      // The soft checkpoint time limit is only recorded.
      {5, Status::STATE_RUNNING, 0, "Soft CKPT_TIME limit exceeded. Soft limit 500, Hard limit 600"},
      {6, Status::STATE_RUNNING, 0, ""},
      {-1, Status::STATE_RUNNING, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    status()->state(Status::STATE_RUNNING);
    status()->clearMessages();
    mgr->cleanups = 0;
    starter->jobLimitExceeded(c.type);
    EXPECT_EQ(status()->state(), c.state);
    EXPECT_EQ(mgr->cleanups, c.cleanups);
    if (*c.message)
      EXPECT_NE(messages().find(c.message), std::string::npos) << messages();
    else
      EXPECT_EQ(messages(), "");
  }
}

// A step that has ended keeps its state and message: no order or limit
// terminates it again.
TEST_F(JobMgrOrdersTest, AnEndedStepIgnoresOrdersAndLimits) {
  string reject("refused");
  string text("rejected by the node");
  void (*const orders[])(JobMgr*, string&, string&) = {
      [](JobMgr* m, string& r, string&) { m->rejectOrder(r); },
      [](JobMgr* m, string&, string&) { m->killOrder(); },
      [](JobMgr* m, string&, string&) { m->removeOrder(); },
      [](JobMgr* m, string&, string&) { m->vacateOrder(); },
      [](JobMgr* m, string&, string&) { m->flushOrder(); },
      [](JobMgr* m, string&, string&) { m->completeOrder(); },
      [](JobMgr* m, string&, string&) { m->suspendOrder(); },
      [](JobMgr* m, string&, string&) { m->resumeOrder(); },
      [](JobMgr* m, string&, string& t) { m->rejectjobStep(t, Status::STATE_REJECTED); },
      [](JobMgr* m, string&, string&) { m->softLimitExceeded(3); },
      [](JobMgr* m, string&, string&) { m->hardLimitExceeded(2); },
  };
  status()->state(Status::STATE_COMPLETED);
  for (size_t i = 0; i < sizeof orders / sizeof orders[0]; ++i) {
    SCOPED_TRACE(i);
    orders[i](mgr.get(), reject, text);
    EXPECT_EQ(status()->state(), Status::STATE_COMPLETED);
    EXPECT_EQ(mgr->cleanups, 0);
    EXPECT_EQ(messages(), "");
  }
}

// A terminating order on a step without live processes goes straight to
// the end of the step; suspend and resume only change the state.
TEST_F(JobMgrOrdersTest, OrdersWithoutProcesses) {
  mgr->suspendOrder();
  EXPECT_EQ(status()->state(), Status::STATE_SUSPENDED);
  mgr->resumeOrder();
  EXPECT_EQ(status()->state(), Status::STATE_RUNNING);
  string text("rejected by the node");
  mgr->rejectjobStep(text, Status::STATE_REJECTED);
  EXPECT_EQ(status()->state(), Status::STATE_REJECTED);
  EXPECT_NE(messages().find("rejected by the node"), std::string::npos);
  EXPECT_EQ(mgr->cleanups, 1);
}

// The terminating signal reaches the prologs, the privilege check and the
// epilogs, and the master task; on a checkpoint/restart step only the
// master task.
TEST_F(JobMgrOrdersTest, TerminateSparesTheChildrenOfACheckpointStep) {
  for (bool halcyon : {false, true}) {
    SCOPED_TRACE(halcyon ? "checkpoint/restart step" : "plain step");
    auto* prolog = new Child(StarterProcess::PROLOG, mgr.get());
    auto* master = new Child(StarterProcess::MASTER_TASK, mgr.get());
    // On every way out, a failed ASSERT included: the children that still
    // run are killed, their ends awaited and their records removed.
    struct Reap {
      std::function<void()> fn;
      ~Reap() { fn(); }
    } reap{[&] {
      for (Child* c : {prolog, master}) {
        if (c->getPid() > 0 && !c->hasExited()) {
          kill(c->getPid(), SIGKILL);
          eventually([&] { return c->ended.load(); }, 20000);
        }
      }
      LockedDispatch::runLocked([&] {
        mgr->exit_timer.cancel();
        while (mgr->process_list.delete_first()) {
        }
        delete prolog;
        delete master;
      });
    }};
    ASSERT_TRUE(prolog->start());
    if (!master->start()) {
      kill(prolog->getPid(), SIGKILL);  // the manager reaps it; nothing else would end it
      FAIL() << "the master task could not be started";
    }
    StepVars& vars = mgr->step()->getStepVars();
    if (halcyon)
      vars.setFlag(STEPVARS_FLAG_HALCYON_JOB);
    else
      vars.clearFlag(STEPVARS_FLAG_HALCYON_JOB);
    LockedDispatch::runLocked([&] {
      UiList<StarterProcess>::cursor_t c = nullptr;
      mgr->process_list.insert_last(prolog, c);
      mgr->process_list.insert_last(master, c);
      mgr->terminateStep(SIGTERM);
    });
    EXPECT_TRUE(eventually([&] { return master->ended.load(); }));
    EXPECT_TRUE(WIFSIGNALED(master->exitStatus()) && WTERMSIG(master->exitStatus()) == SIGTERM);
    if (halcyon) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(prolog->ended.load()) << "the prolog of a checkpoint/restart step was signalled";
      kill(prolog->getPid(), SIGKILL);
    }
    EXPECT_TRUE(eventually([&] { return prolog->ended.load(); }));
  }
}

}  // namespace
