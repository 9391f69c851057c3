// The tasks of a parallel step that the step's launcher asks a node for:
// the start of one task process (first in the manager's list, tied to its
// instance, run by "/bin/sh -c" as the owner with the descriptors and the
// environment it is given; a start that fails leaves nothing behind and
// keeps the fork's errno).
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/tests/JobTestSupport.h"
#include "net/LocalHost.h"
#include "LockedDispatch.h"
#include "ParallelMgr.h"
#include "StatusMgr.h"
#include "TaskProcess.h"
#include "thread/FileDesc.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"
#include "util/testing/Eventually.h"
#include "util/testing/TempDir.h"

namespace {

constexpr const char* kStepId = "node1.5.0";
constexpr int kBoundMs = 20000;

// This node's part of a parallel step, as the execution daemon hands it
// over: one task with instances 0 and 1 on node1, no master task (the
// launcher runs elsewhere), owned by root (the tests run as root, and the
// task is started as the owner).
Job* node_job() {
  Job* j = Job::createNew();
  j->get_ref("test");
  j->number(5);
  j->credential(jobtest::make_credential("root", 0));
  Step* s = Step::createNew();
  s->_id = kStepId;
  s->mode(Step::PARALLEL);
  s->getStepVars().checkpoint(StepVars::CHECKPOINT_NO);
  s->getStepVars().initial_dir = "/";
  auto* node = new Node;
  node->name(string("node1"));
  auto* task = new Task;
  for (int i = 0; i < 2; ++i) {
    auto* ti = new TaskInstance;
    ti->id(i);
    ti->index(i);
    ti->machineName(string("node1"));
    task->addTaskInstance(ti);
  }
  node->addTask(task);
  s->addNode(node);
  j->addStep(s);
  return j;
}

// The manager with the child's own set-up (process group, limits,
// identity: the road's, tested there) left out, and the end of a task and
// of the step only recorded. Every child still there when it goes is
// killed and reaped first.
class SlaveMgr : public ParallelMgr {
 public:
  explicit SlaveMgr(Job* j) : ParallelMgr(j) { comp_name = "Corva_starter"; }
  ~SlaveMgr() override {
    while (StarterProcess* p = process_list.delete_first()) {
      if (p->getPid() > 0 && !p->hasExited()) {
        kill(p->getPid(), SIGKILL);
        eventually([&] { return p->hasExited(); }, kBoundMs);
      }
      delete p;
    }
  }
  void initTask() override {}
  void taskExit(StarterProcess* p) override {
    UiList<StarterProcess>::cursor_t c = nullptr;
    process_list.delete_elem(p, c);
    statuses.push_back(p->exitStatus());
    delete p;
    ++exits;
  }
  void cleanupJob() override { ++cleanups; }
  TaskInstance* instance(int i) { return the_step->getNode(0)->task(0)->taskInstance(i); }
  using ParallelMgr::startTask;

  std::atomic<int> exits{0};
  // The wait statuses of the ended tasks (under the starter's lock).
  std::vector<int> statuses;
  int cleanups = 0;
};

// No process manager for the scope: every start fails as a fork does.
class NoProcessManager {
 public:
  NoProcessManager() : saved_(ProcessQueuedInterrupt::process_manager) {
    ProcessQueuedInterrupt::process_manager = nullptr;
  }
  ~NoProcessManager() { ProcessQueuedInterrupt::process_manager = saved_; }
  NoProcessManager(const NoProcessManager&) = delete;
  NoProcessManager& operator=(const NoProcessManager&) = delete;

 private:
  ProcessMgr* saved_;
};

// Everything fd gives until its end, waiting at most kBoundMs in all.
std::string read_to_end(int fd) {
  std::string all;
  for (int waited = 0; waited < kBoundMs; waited += 100) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return all;
    all.append(buf, static_cast<size_t>(n));
  }
  return all + "<no end>";
}

class SlaveTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    if (!ProcessQueuedInterrupt::process_manager) ProcessQueuedInterrupt::process_manager = new ProcessMgr;
    set_local_host_name("node1");
    ASSERT_FALSE(dir.path().empty());
    auto* cluster = new CvCluster;
    cluster->set_string(CV_VarCvClusterExecuteDirectory, string(dir.path().c_str()));
    cluster->set_string(CV_VarCommDirectory, string(dir.path().c_str()));
    CvConfig::set_this_cluster(cluster);
    LockedDispatch::runLocked([&] {
      mgr = std::make_unique<SlaveMgr>(node_job());
      mgr->statusMgr()->stepInitialization();
    });
  }
  void TearDown() override {
    LockedDispatch::runLocked([&] { mgr.reset(); });
    CvConfig::set_this_cluster(nullptr);
  }

  TempDir dir{"slavetask"};
  std::unique_ptr<SlaveMgr> mgr;
};

// The task runs the command through the shell as the owner, with the
// descriptors and the environment it is given; its record is the first of
// the list and its instance's process until it ends.
TEST_F(SlaveTaskTest, AStartedTaskIsFirstInTheListAndTiedToItsInstance) {
  if (geteuid() != 0) GTEST_SKIP() << "setpenv forks as root";
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  FileDesc* null = FileDesc::open("/dev/null", O_RDWR);
  ASSERT_NE(null, nullptr);
  auto* out = new FileDesc(sv[0]);
  FileDesc* fds[3] = {null, out, null};
  char env0[] = "CORVA_PROBE=probe";
  char env1[] = "PATH=/usr/bin:/bin";
  char* envp[] = {env0, env1, nullptr};
  const string command = "printf '%s %s' \"$CORVA_PROBE\" \"$(id -u)\"";
  TaskProcess* p = nullptr;
  TaskProcess* before = nullptr;
  LockedDispatch::runLocked([&] {
    before = new TaskProcess(StarterProcess::TASK, mgr.get(), nullptr);
    UiList<StarterProcess>::cursor_t c = nullptr;
    mgr->process_list.insert_first(before, c);
    p = mgr->startTask(mgr->instance(1), command, 3, fds, envp, string("root"));
    ASSERT_NE(p, nullptr);
    EXPECT_GT(p->getPid(), 0);
    EXPECT_EQ(p->type(), StarterProcess::TASK);
    EXPECT_EQ(p->task_cmd, command);
    EXPECT_EQ(p->task_inst, mgr->instance(1));
    EXPECT_EQ(mgr->instance(1)->process(), p);
    EXPECT_EQ(mgr->instance(0)->process(), nullptr);
    ASSERT_EQ(mgr->process_list.size(), 2);
    UiList<StarterProcess>::cursor_t c2 = nullptr;
    EXPECT_EQ(mgr->process_list.next(c2), p) << "the started task is not first";
  });
  // The caller's descriptors are its own: the task has its copies.
  delete out;
  delete null;
  EXPECT_EQ(read_to_end(sv[1]), "probe 0");
  close(sv[1]);
  ASSERT_TRUE(eventually([&] { return mgr->exits.load() == 1; }, kBoundMs));
  LockedDispatch::runLocked([&] {
    ASSERT_EQ(mgr->statuses.size(), 1u);
    EXPECT_TRUE(WIFEXITED(mgr->statuses[0]) && WEXITSTATUS(mgr->statuses[0]) == 0) << mgr->statuses[0];
    EXPECT_EQ(mgr->instance(1)->process(), nullptr) << "the ended task's instance still names it";
    UiList<StarterProcess>::cursor_t c = nullptr;
    mgr->process_list.delete_elem(before, c);
    delete before;
  });
}

// A start that fails leaves no record, no instance's process and the
// fork's errno.
TEST_F(SlaveTaskTest, AFailedStartLeavesNothingAndKeepsTheErrno) {
  TaskProcess* p = reinterpret_cast<TaskProcess*>(1);
  int err = 0;
  LockedDispatch::runLocked([&] {
    NoProcessManager none;
    errno = 0;
    p = mgr->startTask(mgr->instance(0), string("true"), -1, nullptr, nullptr, string("root"));
    err = errno;
    EXPECT_EQ(mgr->process_list.size(), 0);
    EXPECT_EQ(mgr->instance(0)->process(), nullptr);
  });
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(err, EINVAL);
}

}  // namespace
