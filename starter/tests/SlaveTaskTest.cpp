// The tasks of a parallel step that the step's launcher asks a node for:
// the start of one task process (first in the manager's list, tied to its
// instance, run by "/bin/sh -c" as the owner with the descriptors and the
// environment it is given; a start that fails leaves nothing behind and
// keeps the fork's errno), and the requests on a passed connection, byte
// for byte as the launcher's side sees them: who speaks first, each answer
// a record of its own ahead of the task's output, the task's standard
// input the connection, and every started task reaped.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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
#include "fwork/AllCommands.h"
#include "job/tests/JobTestSupport.h"
#include "net/LocalHost.h"
#include "sdo/testing/WireBytes.h"
#include "LockedDispatch.h"
#include "ParallelMgr.h"
#include "StatusMgr.h"
#include "TaskProcess.h"
#include "thread/FileDesc.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "util/testing/TempDir.h"

namespace {

using wire_bytes::ints;
using wire_bytes::xstr;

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

// Everything fd gives until its end, or until n bytes (n > 0) have come,
// waiting at most bound_ms in all; "<reset>" marks a reset end.
std::string read_from(int fd, size_t n = 0, int bound_ms = kBoundMs) {
  std::string all;
  for (int waited = 0; waited < bound_ms; waited += 100) {
    if (n && all.size() >= n) return all;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t got = read(fd, buf, n ? std::min(sizeof buf, n - all.size()) : sizeof buf);
    // A peer that closed with bytes of ours unread resets the connection
    // (over a network the answer before it may be lost).
    if (got < 0 && errno == ECONNRESET) return all + "<reset>";
    if (got <= 0) return all;
    all.append(buf, static_cast<size_t>(got));
  }
  return all + "<no end>";
}
std::string read_to_end(int fd) { return read_from(fd); }

// One record as it travels: its last-fragment mark, then its body.
std::string record(const std::string& body) {
  return ints({static_cast<int>(0x80000000u | static_cast<unsigned>(body.size()))}) + body;
}
bool send_all(int fd, const std::string& bytes) {
  return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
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

  Status* status() { return mgr->statusMgr()->statusRec(); }
  std::string messages() {
    std::string all;
    for (int i = 0; i < status()->messages().size(); ++i) all += std::string(status()->messages()[i].c_str());
    return all;
  }

  // The launcher's side of one request with the given code on a passed
  // connection, the manager serving it on a thread of its own under the
  // starter's lock (as the starter does). A task request (76, 167) is sent
  // first, whole; the task manager (130) sends its command only once it
  // has read an acknowledgement of 0, so a manager that waited for it
  // first would never answer. request empty: the launcher sends nothing
  // and stops writing. Answers all the launcher received up to the end of
  // the connection; after runs under the lock as soon as the request is
  // served (the task it started cannot end before).
  std::string exchange(int code, const std::string& request, const std::function<void()>& after = {}) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return "<no socket pair>";
    std::thread server([&] {
      LockedDispatch::runLocked([&] {
        served_rc = mgr->runSlaveTask(sv[0], code);
        if (after) after();
      });
    });
    std::string got;
    if (code != SpawnParallelTaskManagerCmd) {
      if (request.empty() ? shutdown(sv[1], SHUT_WR) != 0 : !send_all(sv[1], record(request))) got = "<not sent>";
    } else {
      // Within the passed connection's own receive time-out.
      got = read_from(sv[1], 8, 8000);
      if (got == record(ints({0}))) {
        if (request.empty() ? shutdown(sv[1], SHUT_WR) != 0 : !send_all(sv[1], record(request))) got += "<not sent>";
      }
    }
    got += read_to_end(sv[1]);
    server.join();
    close(sv[1]);
    return got;
  }

  TempDir dir{"slavetask"};
  std::unique_ptr<SlaveMgr> mgr;
  int served_rc = -1;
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

// One request per code and state of the step, as the launcher's side
// sees it. A started task writes to its standard input (the connection)
// and to its standard output (nowhere): only the first reaches the
// launcher, after the answer. Started tasks are reaped before the next
// case.
TEST_F(SlaveTaskTest, EachRequestIsAnsweredAsTheLauncherExpects) {
  if (geteuid() != 0) GTEST_SKIP() << "setpenv forks as root";
  const string command = "printf out >&0; printf lost";
  const std::string task_manager = xstr(command.c_str());
  auto task = [&](int id) { return ints({id}) + xstr(command.c_str()); };
  const std::string ack = record(ints({0}));
  enum { NONE = -2, ALL = -1 };
  const struct {
    const char* name;
    int code;
    Status::state_code state;
    std::string request;  // the body of the launcher's record ("": none)
    int ready;            // instances in the ready state (bit i: instance i)
    int busy;             // instances that already have a process
    std::string wire;     // all the launcher receives
    int started;          // NONE, ALL (the task manager) or the instance
    std::string line;     // a line the request logs ("": none looked for)
  } cases[] = {
      {"task manager starts the node's tasks", SpawnParallelTaskManagerCmd, Status::STATE_READY, task_manager, 3, 0,
       ack + record(ints({0})) + "out", ALL, "All parallel task started, command = " + std::string(command.c_str())},
      {"task manager with no task ready", SpawnParallelTaskManagerCmd, Status::STATE_RUNNING, task_manager, 0, 0,
       ack + record(ints({-2})), NONE, "Request to start all tasks failed, no tasks are in ready state."},
      // Answered at once, in place of the acknowledgement: the launcher
      // sends nothing until it has one.
      {"task manager, step terminated", SpawnParallelTaskManagerCmd, Status::STATE_REMOVED, task_manager, 3, 0,
       record(ints({-8})), NONE, ""},
      {"task manager, step preempted", SpawnParallelTaskManagerCmd, Status::STATE_PREEMPTED, task_manager, 3, 0,
       record(ints({-13})), NONE, "ParallelMgr::runSlaveTask() state is PREEMPTED, returning ready_ack (-13)."},
      {"task manager sends no command", SpawnParallelTaskManagerCmd, Status::STATE_READY, "", 3, 0, ack, NONE,
       "Cannot receive command to start parallel task."},
      {"one task", PassOpenSocketCmd, Status::STATE_READY, task(1), 3, 0, record(ints({0})) + "out", 1,
       "Parallel task started, task id = 1, command = " + std::string(command.c_str())},
      {"one task of an MPICH launcher", SpawnMpichParallelTaskCmd, Status::STATE_READY, task(0), 1, 0,
       record(ints({0})) + "out", 0, "Parallel task started, task id = 0"},
      {"every task by id -1", PassOpenSocketCmd, Status::STATE_READY, task(-1), 2, 0, record(ints({0})) + "out", ALL,
       "All parallel task started"},
      {"every task by id -1, none ready", PassOpenSocketCmd, Status::STATE_RUNNING, task(-1), 0, 0,
       record(ints({-2})), NONE, "Request to start all tasks failed, no tasks are in ready state."},
      {"a task id not on this node", PassOpenSocketCmd, Status::STATE_READY, task(7), 3, 0, record(ints({-1})), NONE,
       "Request to start task 7 failed, task id not found."},
      {"a task that already runs", PassOpenSocketCmd, Status::STATE_RUNNING, task(1), 1, 2, record(ints({-2})), NONE,
       "Request to start task 1 failed, process is already running for this task."},
      // The request was sent whole: it is read before the answer.
      {"one task, step terminated", PassOpenSocketCmd, Status::STATE_REMOVED, task(1), 3, 0, record(ints({-8})),
       NONE, ""},
      {"one task, step preempted", PassOpenSocketCmd, Status::STATE_PREEMPTED, task(1), 3, 0, record(ints({-13})),
       NONE, "returning ready_ack (-13)."},
      {"a request without its command", PassOpenSocketCmd, Status::STATE_READY, ints({1}), 3, 0, "", NONE,
       "Cannot receive command to start parallel task."},
      {"no request at all", PassOpenSocketCmd, Status::STATE_READY, "", 3, 0, "", NONE,
       "Cannot receive task id to start parallel task."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LockedDispatch::runLocked([&] {
      mgr.reset();
      mgr = std::make_unique<SlaveMgr>(node_job());
      mgr->statusMgr()->stepInitialization();
      status()->state(c.state);
      for (int i = 0; i < 2; ++i) {
        if (c.ready & (1 << i)) mgr->instance(i)->state(TaskInstance::STATE_READY);
        if (c.busy & (1 << i)) {
          auto* p = new TaskProcess(StarterProcess::TASK, mgr.get(), mgr->instance(i));
          UiList<StarterProcess>::cursor_t cur = nullptr;
          mgr->process_list.insert_first(p, cur);
          mgr->instance(i)->process(p);
          mgr->instance(i)->state(TaskInstance::STATE_RUNNING);
        }
      }
    });
    CaptureLog log(D_ALWAYS | D_TRANSACTION);
    int listed = -1;
    TaskInstance* tied = nullptr;
    bool first_is_it = false;
    TaskInstance::state_code states[2] = {};
    std::string wire = exchange(c.code, c.request, [&] {
      listed = mgr->process_list.size();
      UiList<StarterProcess>::cursor_t cur = nullptr;
      auto* p = static_cast<TaskProcess*>(mgr->process_list.next(cur));
      if (p && p->getPid() > 0) {
        tied = p->task_inst;
        first_is_it = tied && tied->process() == p && p->task_cmd == command;
      }
      for (int i = 0; i < 2; ++i) states[i] = mgr->instance(i)->state();
    });
    EXPECT_EQ(wire, c.wire);
    if (!c.line.empty()) {
      EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    }
    if (c.started == NONE) {
      EXPECT_EQ(served_rc, JobMgr::RC_FAIL);
      EXPECT_EQ(listed, __builtin_popcount(c.busy)) << "a process was started";
      EXPECT_EQ(log.text().find("task started"), std::string::npos) << log.text();
    } else {
      EXPECT_EQ(served_rc, JobMgr::RC_OK);
      EXPECT_EQ(listed, 1);
      EXPECT_TRUE(first_is_it) << "the started task is not first in the list or not its instance's";
      // The task manager's process stands for the first ready instance;
      // every ready instance of the node runs from then on.
      int instance = c.started == ALL ? (c.ready & 1 ? 0 : 1) : c.started;
      EXPECT_EQ(tied, mgr->instance(instance));
      for (int i = 0; i < 2; ++i) {
        bool runs = c.started == ALL ? (c.ready & (1 << i)) != 0 : i == c.started;
        EXPECT_EQ(states[i], runs ? TaskInstance::STATE_RUNNING
                                  : (c.ready & (1 << i) ? TaskInstance::STATE_READY : TaskInstance::STATE_PENDING))
            << "instance " << i;
      }
      ASSERT_TRUE(eventually([&] { return mgr->exits.load() == 1; }, kBoundMs)) << "the task was not reaped";
      LockedDispatch::runLocked([&] {
        ASSERT_EQ(mgr->statuses.size(), 1u);
        EXPECT_TRUE(WIFEXITED(mgr->statuses[0]) && WEXITSTATUS(mgr->statuses[0]) == 0) << mgr->statuses[0];
      });
    }
    EXPECT_FALSE(mgr->step_error);
    EXPECT_EQ(mgr->cleanups, 0);
  }
}

// The task manager's process stands for the node's tasks: while it runs,
// a request for the task it was started for is refused, and once it has
// ended (its standard input closed) that task may be started again.
TEST_F(SlaveTaskTest, ATaskOfTheTaskManagersProcessIsNotStartedTwice) {
  if (geteuid() != 0) GTEST_SKIP() << "setpenv forks as root";
  LockedDispatch::runLocked([&] {
    status()->state(Status::STATE_READY);
    mgr->instance(0)->state(TaskInstance::STATE_READY);
    mgr->instance(1)->state(TaskInstance::STATE_READY);
  });
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  // The task manager's side: acknowledged, then its command, "cat", which
  // runs until its standard input (this connection) ends.
  int rc = -1;
  std::thread server(
      [&] { LockedDispatch::runLocked([&] { rc = mgr->runSlaveTask(sv[0], SpawnParallelTaskManagerCmd); }); });
  std::string got = read_from(sv[1], 8, 8000);
  bool sent = got == record(ints({0})) && send_all(sv[1], record(xstr("cat")));
  got += read_from(sv[1], 8, 8000);
  server.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(got, record(ints({0})) + record(ints({0})));
  EXPECT_EQ(rc, JobMgr::RC_OK);
  EXPECT_EQ(exchange(PassOpenSocketCmd, ints({0}) + xstr("true")), record(ints({-2})));
  // The end of the task manager's connection ends its process.
  shutdown(sv[1], SHUT_WR);
  EXPECT_EQ(read_to_end(sv[1]), "");
  close(sv[1]);
  ASSERT_TRUE(eventually([&] { return mgr->exits.load() == 1; }, kBoundMs)) << "the task was not reaped";
  LockedDispatch::runLocked([&] { mgr->instance(0)->state(TaskInstance::STATE_READY); });
  EXPECT_EQ(exchange(PassOpenSocketCmd, ints({0}) + xstr("true")), record(ints({0})));
  ASSERT_TRUE(eventually([&] { return mgr->exits.load() == 2; }, kBoundMs)) << "the task was not reaped";
}

// A task that cannot be started after the request was answered rejects
// the step with the fork's text; nothing is left running.
TEST_F(SlaveTaskTest, ATaskThatCannotStartRejectsTheStep) {
  LockedDispatch::runLocked([&] {
    status()->state(Status::STATE_READY);
    mgr->instance(0)->state(TaskInstance::STATE_READY);
  });
  std::string wire;
  {
    NoProcessManager none;
    wire = exchange(PassOpenSocketCmd, ints({0}) + xstr("true"));
  }
  EXPECT_EQ(wire, record(ints({0})));
  EXPECT_EQ(served_rc, JobMgr::RC_FAIL);
  LockedDispatch::runLocked([&] {
    EXPECT_TRUE(mgr->step_error);
    EXPECT_EQ(status()->state(), Status::STATE_REJECTED);
    std::string want = "Corva_starter: Cannot fork process for parallel task. errno=" + std::to_string(EINVAL) +
                       " [" + strerror(EINVAL) + "]";
    EXPECT_NE(messages().find(want), std::string::npos) << messages();
    EXPECT_EQ(mgr->process_list.size(), 0);
    EXPECT_EQ(mgr->instance(0)->process(), nullptr);
    // With nothing running the step ends at once.
    EXPECT_EQ(mgr->cleanups, 1);
  });
}

}  // namespace
