// The MPICH step's manager on one node: how the ends of the step's tasks
// are counted on the master task's node (a normal end is counted, the
// last one completes the step, any other end asks the scheduling daemon
// once to remove the step), what the three sends put on the wire and when
// a failed task report is tried again, the launcher's task requests on a
// passed connection (the answers, the order of answer and task output, a
// task's end reported to the master starter), and that the launcher's
// manager is only ever signalled as the job's owner could.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/AllCommands.h"
#include "fwork/SemaphoreConfig.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/tests/JobTestSupport.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "LockedDispatch.h"
#include "MpichMgr.h"
#include "MpichReadyOutboundTransaction.h"
#include "MpichTerminateStepOutboundTransaction.h"
#include "SendTaskStatusOutboundTransaction.h"
#include "StatusMgr.h"
#include "TaskProcess.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

constexpr const char* kStepId = "node1.7.0";
constexpr int kBoundMs = 20000;
constexpr uid_t kOwnerUid = 65534;
// The product account's stand-in: unprivileged, not the owner.
constexpr uid_t kProductUid = 65533;

// An MPICH step of two nodes: node1 (this machine) with tasks 0 and 1,
// node2 with task 2; the master task on master_machine. The owner is
// user/uid.
Job* mpich_job(const char* master_machine, const char* user = "root", int uid = 0) {
  Job* j = Job::createNew();
  j->get_ref("test");
  j->number(7);
  j->scheddHost(string("node1"));
  j->credential(jobtest::make_credential(user, uid));
  Step* s = Step::createNew();
  s->_id = kStepId;
  s->mode(Step::PARALLEL);
  s->getStepVars().setFlag(STEPVARS_FLAG_MPICHJOB);
  s->getStepVars().checkpoint(StepVars::CHECKPOINT_NO);
  s->getStepVars().initial_dir = "/";
  int next_id = 0;
  for (const char* machine : {"node1", "node2"}) {
    auto* node = new Node;
    node->name(string(machine));
    if (std::string(machine) == master_machine) {
      auto* master = new Task;
      master->taskType(Task::MASTER);
      master->taskVars().executable(string("/bin/true"));
      auto* mi = new TaskInstance;
      mi->id(-1);
      mi->machineName(string(master_machine));
      master->addTaskInstance(mi);
      node->addTask(master);
    }
    auto* task = new Task;
    for (int i = 0; i < (std::string(machine) == "node1" ? 2 : 1); ++i) {
      auto* ti = new TaskInstance;
      ti->id(next_id);
      ti->index(next_id++);
      ti->machineName(string(machine));
      task->addTaskInstance(ti);
    }
    node->addTask(task);
    s->addNode(node);
  }
  j->addStep(s);
  return j;
}

// What a send carried, as the manager handed it over.
struct Sent {
  int command;
  std::string text;  // the step id and message of 166 / the step id of 164
  int a = 0, b = 0, c = 0;
};

// The manager with its sends recorded instead of made, the child's own
// set-up (limits, identity: the road's, tested there) left out, and the
// step's end and the tasks' return to ready only counted. Every child
// still there when it goes is killed and reaped first.
class TestMpichMgr : public MpichMgr {
 public:
  explicit TestMpichMgr(Job* j) : MpichMgr(j) { comp_name = "Corva_starter"; }
  ~TestMpichMgr() override {
    exit_timer.cancel();
    while (StarterProcess* p = process_list.delete_first()) {
      if (p->getPid() > 0 && !p->hasExited()) {
        kill(p->getPid(), SIGKILL);
        eventually([&] { return p->hasExited(); }, kBoundMs);
      }
      delete p;
    }
  }
  // The child's own part only (limits and identity are the road's).
  void initTask() override { MpichMgr::initTaskFiles(); }
  void initMasterTask() override {}
  void cleanupJob() override { ++cleanups; }
  void readyTasks() override { ++readies; }
  void taskExit(StarterProcess* p) override {
    MpichMgr::taskExit(p);
    ++exits;
  }
  int openMasterListener(InetListenInfo*) override { return listener_port; }
  int sendToSchedd(OutboundTransAction* t) override {
    Sent s{t->command(), ""};
    if (auto* r = dynamic_cast<MpichReadyOutboundTransaction*>(t)) {
      s.text = r->step_id.c_str();
      s.a = r->master_port;
    } else if (auto* m = dynamic_cast<MpichTerminateStepOutboundTransaction*>(t)) {
      s.text = std::string(m->step_id.c_str()) + "|" + m->error_msg.c_str();
    }
    schedd.push_back(s);
    return schedd_delivers;
  }
  int sendToMaster(OutboundTransAction* t) override {
    if (real_master_send) return MpichMgr::sendToMaster(t);
    auto* s = dynamic_cast<SendTaskStatusOutboundTransaction*>(t);
    if (s) master.push_back(Sent{t->command(), "", s->task_id, s->task_exit_code, s->limit_exceeded});
    return 1;
  }
  // The first failing_posts hand-overs of a report fail (-1: every one), as
  // when no thread can be started.
  int postTaskReport(std::function<void()> count) override {
    ++posts;
    if (failing_posts < 0 || posts <= failing_posts) return -1;
    return MpichMgr::postTaskReport(std::move(count));
  }
  using MpichMgr::masterListenSetup;
  using MpichMgr::sendTaskStatus;
  // The instance of task id (0 and 1 are this node's).
  TaskInstance* instance(int id) { return findTaskInstance(id); }

  int listener_port = 4711;
  int schedd_delivers = 1;
  bool real_master_send = false;
  int failing_posts = 0;
  std::atomic<int> posts{0};
  std::vector<Sent> schedd;
  std::vector<Sent> master;
  int cleanups = 0;
  int readies = 0;
  std::atomic<int> exits{0};
};

class MpichMgrTest : public ::testing::Test {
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
  }
  void TearDown() override {
    LockedDispatch::runLocked([&] { mgr.reset(); });
    CvConfig::set_this_cluster(nullptr);
  }
  // A fresh manager of a READY step whose host list has the step's three
  // tasks and whose node's task instances are ready.
  TestMpichMgr& make(const char* master_machine = "node1", const char* user = "root", int uid = 0) {
    LockedDispatch::runLocked([&] {
      mgr.reset();
      mgr = std::make_unique<TestMpichMgr>(mpich_job(master_machine, user, uid));
      mgr->full_job = mgr->job();
      mgr->statusMgr()->stepInitialization();
      mgr->statusMgr()->setTasksStatus(TaskInstance::STATE_READY);
      mgr->statusMgr()->changeStepState(Status::STATE_READY);
      mgr->_totalTaskCount = 3;
      mgr->exit_status_list.clear();
      for (int i = 0; i < 3; ++i) mgr->exit_status_list.insert(0u);
    });
    return *mgr;
  }
  Status* status() { return mgr->statusMgr()->statusRec(); }

  TempDir dir{"mpichmgr"};
  std::unique_ptr<TestMpichMgr> mgr;
};

TEST_F(MpichMgrTest, TaskEndsAreCountedAndAnAbnormalEndRemovesTheStepOnce) {
  struct End {
    unsigned task_id;
    unsigned status;  // a wait status
    int limit;
  };
  const struct {
    const char* name;
    std::vector<End> ends;
    int removals;         // MpichTerminateStepCmd sent
    const char* message;  // in the one sent
    int counted;          // _completedTaskCount afterwards
    bool completed;       // step_completed afterwards
    int stored_at;        // exit_status_list entry that holds the last status, -1 none
  } cases[] = {
      {"a nonzero exit code is a normal end", {{0, 3 << 8, 0}}, 0, "", 1, false, 0},
      {"signal 24 without a soft limit is a normal end", {{1, 24, 0}}, 0, "", 1, false, 1},
      {"signal 24 after a soft limit removes the step",
       {{1, 24, 1}},
       1,
       "Corva_starter: The Task, 1, on node (node2) is terminated due to Limits exceeded.\n",
       0,
       false,
       -1},
      {"signal 25 is a normal end", {{2, 25, 1}}, 0, "", 1, false, 2},
      {"a signal removes the step",
       {{0, 9, 0}},
       1,
       "Corva_starter: The Task, 0,  on node (node2) is terminated with a signal 9.\n",
       0,
       false,
       -1},
      {"two abnormal ends send once", {{0, 9, 0}, {2, 15, 0}}, 1, "with a signal 9.", 0, false, -1},
      {"a core dump removes the step",
       {{2, 11 | 0x80, 0}},
       1,
       "Corva_starter: The Task, 2,  on node (node2) core dumped.\n",
       0,
       false,
       -1},
      {"an id outside the list is still counted",
       {{7, 0, 0}, {static_cast<unsigned>(-1), 0, 0}},
       0,
       "",
       2,
       false,
       -1},
      {"the last normal end completes the step", {{0, 0, 0}, {7, 0, 0}, {2, 1 << 8, 0}}, 0, "", 0, true, 2},
  };
  for (const auto& c : cases) {
    make();
    LockedDispatch::runLocked([&] {
      for (const End& e : c.ends) mgr->processTaskStatus(e.task_id, e.status, string("node2"), e.limit);
    });
    ASSERT_EQ(static_cast<int>(mgr->schedd.size()), c.removals) << c.name;
    if (c.removals) {
      EXPECT_EQ(mgr->schedd[0].command, MpichTerminateStepCmd) << c.name;
      EXPECT_NE(mgr->schedd[0].text.find(std::string(kStepId) + "|"), std::string::npos) << c.name;
      EXPECT_NE(mgr->schedd[0].text.find(c.message), std::string::npos)
          << c.name << ": " << mgr->schedd[0].text;
      EXPECT_TRUE(mgr->step_term_sent_to_schedd) << c.name;
    }
    EXPECT_EQ(mgr->_completedTaskCount, c.counted) << c.name;
    EXPECT_EQ(mgr->step_completed, c.completed) << c.name;
    if (c.stored_at >= 0) {
      EXPECT_EQ(mgr->exit_status_list[c.stored_at], c.ends.back().status) << c.name;
    }
  }
}

// Another node's report is served under the starter's lock held for
// reading, beside the step's orders: it is counted once the lock is free
// for writing, not on the reading thread.
TEST_F(MpichMgrTest, AReportServedUnderTheReadLockIsCountedUnderTheWriteLock) {
  make("node1");
  SemaphoreConfig& lock = LockedDispatch::lock();
  lock.lockConfigRead("test");
  mgr->processTaskStatus(2, 9, string("node2"), 0);
  mgr->processTaskStatus(1, 0, string("node2"), 0);
  EXPECT_TRUE(mgr->schedd.empty()) << "counted beside the readers";
  EXPECT_EQ(mgr->_completedTaskCount, 0);
  lock.unlockConfig("test");
  auto counted = [&] {
    bool done = false;
    LockedDispatch::runLocked([&] { done = mgr->schedd.size() == 1 && mgr->_completedTaskCount == 1; });
    return done;
  };
  EXPECT_TRUE(eventually(counted, kBoundMs));
}

// A report that no thread can be started for is handed over again a few
// times, then kept with a log line: it is never counted on the reading
// thread, beside the step's orders, and never lost: the next pass under
// the lock for writing that counts (a report a thread takes, a task's end
// here) counts it first.
TEST_F(MpichMgrTest, AReportNoThreadCanTakeIsTriedAgainThenKeptForTheNextCount) {
  enum Then { NOTHING, A_POSTED_REPORT, A_TASK_END };
  const struct {
    const char* name;
    int failing_posts;  // -1: every one
    Then then;          // what comes once the lock is free again
  } cases[] = {
      {"a thread is started at the third try", 2, NOTHING},
      {"no thread, then the next report that a thread takes", -1, A_POSTED_REPORT},
      {"no thread, then a task's end on this node", -1, A_TASK_END},
  };
  for (const auto& c : cases) {
    make("node1");
    mgr->failing_posts = c.failing_posts;
    CaptureLog log(D_ALWAYS);
    SemaphoreConfig& lock = LockedDispatch::lock();
    lock.lockConfigRead("test");
    // The last normal end but one and an abnormal end: either counted here
    // would send to the scheduling daemon beside the readers.
    mgr->_completedTaskCount = c.then == NOTHING ? 2 : 1;
    mgr->processTaskStatus(1, 0, string("node2"), 0);
    mgr->processTaskStatus(2, 9, string("node2"), 0);
    EXPECT_TRUE(mgr->schedd.empty()) << c.name << ": counted beside the readers";
    EXPECT_FALSE(mgr->step_completed) << c.name;
    lock.unlockConfig("test");
    if (c.failing_posts < 0) {
      EXPECT_EQ(mgr->posts, 10) << c.name << ": each report is tried a bounded number of times";
      std::string text = log.text();
      EXPECT_NE(text.find("The status of task 1 from node2 cannot be counted now: it is kept for the next count."),
                std::string::npos)
          << c.name << ": " << text;
      EXPECT_NE(text.find("The status of task 2 from node2 cannot be counted now"), std::string::npos) << c.name;
      LockedDispatch::runLocked([&] {
        EXPECT_TRUE(mgr->schedd.empty()) << c.name;
        EXPECT_EQ(mgr->_completedTaskCount, 1) << c.name;
      });
      mgr->failing_posts = 0;
    }
    // Task 0 ends normally: reported by a node, or as this node's task.
    if (c.then == A_POSTED_REPORT) {
      mgr->processTaskStatus(0, 0, string("node3"), 0);
    } else if (c.then == A_TASK_END) {
      LockedDispatch::runLocked([&] {
        TaskInstance* ti = mgr->instance(0);
        mgr->statusMgr()->changeTaskState(ti, TaskInstance::STATE_RUNNING);
        auto* p = new TaskProcess(StarterProcess::TASK, mgr.get(), ti);
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("exit 0"), nullptr};
        ASSERT_GT(p->spawnv(nullptr, 0, nullptr, "/bin/sh", argv), 0) << c.name;
        UiList<StarterProcess>::cursor_t cur = nullptr;
        mgr->process_list.insert_first(p, cur);
        ti->process(p);
      });
    }
    // Every end counted: the signalled one removed the step, the normal
    // ones completed it.
    auto done = [&] {
      bool both = false;
      LockedDispatch::runLocked([&] { both = mgr->step_completed && mgr->schedd.size() == 1; });
      return both;
    };
    EXPECT_TRUE(eventually(done, kBoundMs)) << c.name;
    if (c.then == NOTHING) {
      EXPECT_EQ(mgr->posts, c.failing_posts + 2) << c.name;
    }
    LockedDispatch::runLocked([&] {
      ASSERT_EQ(mgr->schedd.size(), 1u) << c.name;
      EXPECT_NE(mgr->schedd[0].text.find("The Task, 2,  on node (node2) is terminated with a signal 9."),
                std::string::npos)
          << c.name << ": " << mgr->schedd[0].text;
    });
  }
}

// Reports of the master's port may be served at once, each under the
// starter's lock for reading: the port, machine and queue that remain are
// those of one report, whole.
TEST_F(MpichMgrTest, PortReportsServedAtOnceLeaveOneWholeMaster) {
  make("node2");
  SemaphoreConfig& lock = LockedDispatch::lock();
  const struct {
    const char* host;
    int port;
  } reports[] = {{"127.0.0.1", 7101}, {"127.0.0.2", 7102}};
  std::atomic<int> ready{0};
  std::vector<std::thread> servers;
  for (const auto& r : reports) {
    servers.emplace_back([&, r] {
      lock.lockConfigRead("test");
      ready++;
      while (ready.load() < 2) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) mgr->setMasterHostPort(string(r.host), r.port);
      lock.unlockConfig("test");
    });
  }
  for (auto& t : servers) t.join();
  LockedDispatch::runLocked([&] {
    ASSERT_TRUE(mgr->master_machine);
    std::string host = mgr->master_machine->name();
    bool whole = false;
    for (const auto& r : reports) whole |= host == r.host && mgr->_masterListenPort == r.port;
    EXPECT_TRUE(whole) << host << " with port " << mgr->_masterListenPort;
  });
}

// Reads what a transaction put on a socket pair: the command, then the
// ints and strings of its record in order, with the record's end.
class WireReader {
 public:
  explicit WireReader(int fd) : s_(new CvSocket(fd)) { s_.decode(); }
  int number() {
    int v = -99;
    EXPECT_TRUE(s_.route(v));
    return v;
  }
  std::string text() {
    string v;
    EXPECT_TRUE(s_.route(v));
    return v.c_str();
  }
  bool endOfRecord() { return s_.skiprecord(); }

 private:
  CvStream s_;
};

TEST_F(MpichMgrTest, TheThreeSendsPutTheirFieldsOnTheWireInOrder) {
  const struct {
    const char* name;
    std::function<OutboundTransAction*()> make;
    int command;
    std::string fields;  // i: an int, s: a string, in wire order
    std::vector<std::string> values;
  } cases[] = {
      {"MpichReadyCmd",
       [] { return new MpichReadyOutboundTransaction(5123, string(kStepId)); },
       MpichReadyCmd,
       "si",
       {kStepId, "5123"}},
      {"MpichTerminateStepCmd",
       [] { return new MpichTerminateStepOutboundTransaction(string("task 3 died\n"), string(kStepId)); },
       MpichTerminateStepCmd,
       "ss",
       {kStepId, "task 3 died\n"}},
      {"SendTaskStatusCmd",
       [] { return new SendTaskStatusOutboundTransaction(3, 0x8b, 1); },
       SendTaskStatusCmd,
       "iii",
       {"3", "139", "1"}},
  };
  for (const auto& c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Ref<OutboundTransAction> t(c.make(), "test");
    {
      CvStream out(new CvSocket(sv[0]));
      EXPECT_NE(t->executeCommand(&out), 0) << c.name;
    }
    WireReader in(sv[1]);
    EXPECT_EQ(in.number(), c.command) << c.name;
    for (size_t i = 0; i < c.fields.size(); ++i) {
      std::string got = c.fields[i] == 'i' ? std::to_string(in.number()) : in.text();
      EXPECT_EQ(got, c.values[i]) << c.name << " field " << i;
    }
    EXPECT_TRUE(in.endOfRecord()) << c.name;
  }
}

TEST_F(MpichMgrTest, AFailedTaskReportIsDroppedForAnExitAndPressedForASignal) {
  const struct {
    const char* name;
    int wait_status;
    std::vector<int> answers;  // reInit's answers to successive failures
    bool gave_up;
  } cases[] = {
      {"an exit code is dropped at once", 3 << 8, {OutboundTransAction::DEQUEUE}, false},
      {"a clean exit is dropped at once", 0, {OutboundTransAction::DEQUEUE}, false},
      {"a signal is tried twice more, then the step goes",
       9,
       {OutboundTransAction::RETRY, OutboundTransAction::RETRY, OutboundTransAction::DEQUEUE},
       true},
      {"a core flag alone counts as a signalled end",
       0x80,
       {OutboundTransAction::RETRY, OutboundTransAction::RETRY, OutboundTransAction::DEQUEUE},
       true},
  };
  for (const auto& c : cases) {
    Ref<SendTaskStatusOutboundTransaction> t(new SendTaskStatusOutboundTransaction(1, c.wait_status, 0),
                                             "test");
    for (size_t i = 0; i < c.answers.size(); ++i) {
      EXPECT_FALSE(t->gave_up) << c.name << " before failure " << i;
      EXPECT_EQ(t->reInit(static_cast<int>(i) + 1), c.answers[i]) << c.name << " failure " << i;
    }
    EXPECT_EQ(t->gave_up, c.gave_up) << c.name;
  }
}

// A report that never reaches the master starter (nothing listens on its
// port) removes the step once its tries are used up; one of an exit does
// not.
TEST_F(MpichMgrTest, AnUndeliverableSignalledEndRemovesTheStep) {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
  int closed_port = ntohs(a.sin_port);
  close(probe);  // bound, never listened: connections are refused
  const struct {
    const char* name;
    int wait_status;
    bool removed;
  } cases[] = {{"an exit", 2 << 8, false}, {"a signal", 9, true}};
  for (const auto& c : cases) {
    make("node2");
    mgr->real_master_send = true;
    LockedDispatch::runLocked([&] {
      mgr->setMasterHostPort(string("127.0.0.1"), closed_port);
      mgr->sendTaskStatus(0, c.wait_status, 0);
    });
    EXPECT_EQ(status()->state() == Status::STATE_REMOVED, c.removed)
        << c.name << ": " << status()->stateName();
    EXPECT_EQ(mgr->cleanups, c.removed ? 1 : 0) << c.name << ": the removed step ends (no process is left)";
  }
}

// Messages the step's status record holds.
std::string messages_of(Status* st) {
  std::string all;
  for (int i = 0; i < st->messages().size(); ++i) all += std::string(st->messages()[i].c_str());
  return all;
}

TEST_F(MpichMgrTest, TheMasterReportsItsListenPortOrRejectsTheStep) {
  const struct {
    const char* name;
    int listener_port;  // -1: the listen socket cannot be opened
    int delivers;
    int rc;
    bool sent;
    const char* message;  // in the step's messages when rejected
  } cases[] = {
      {"no listen socket", -1, 1, JobMgr::RC_FAIL, false,
       "Corva_starter: Cannot setup Master listen Port.\n"},
      {"the port not delivered", 4711, 0, JobMgr::RC_FAIL, true,
       "Corva_starter: Cannot send Master listen Port to the schedd.\n"},
      {"the port reported", 4711, 1, JobMgr::RC_OK, true, ""},
  };
  for (const auto& c : cases) {
    make("node1");
    mgr->listener_port = c.listener_port;
    mgr->schedd_delivers = c.delivers;
    int rc = -1;
    LockedDispatch::runLocked([&] { rc = mgr->masterListenSetup(); });
    EXPECT_EQ(rc, c.rc) << c.name;
    ASSERT_EQ(mgr->schedd.size(), c.sent ? 1u : 0u) << c.name;
    if (c.sent) {
      EXPECT_EQ(mgr->schedd[0].command, MpichReadyCmd) << c.name;
      EXPECT_EQ(mgr->schedd[0].text, kStepId) << c.name;
      EXPECT_EQ(mgr->schedd[0].a, 4711) << c.name;
    }
    if (c.rc == JobMgr::RC_FAIL) {
      EXPECT_EQ(status()->state(), Status::STATE_REJECTED) << c.name;
      EXPECT_NE(messages_of(status()).find(c.message), std::string::npos)
          << c.name << ": " << messages_of(status());
    } else {
      EXPECT_EQ(mgr->_masterListenPort, 4711) << c.name;
    }
  }
}

// The starter's ids: real, effective and saved uid and gid, and groups.
std::vector<long> own_ids() {
  uid_t r, e, s;
  gid_t rg, eg, sg;
  std::vector<long> ids;
  if (getresuid(&r, &e, &s) != 0 || getresgid(&rg, &eg, &sg) != 0) return ids;
  ids = {static_cast<long>(r), static_cast<long>(e), static_cast<long>(s),
         static_cast<long>(rg), static_cast<long>(eg), static_cast<long>(sg)};
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
  if (getgroups(static_cast<int>(groups.size()), groups.data()) < 0) return {};
  for (gid_t g : groups) ids.push_back(static_cast<long>(g));
  return ids;
}

// The tasks append to the step's files: what an earlier run left goes, but
// only what the owner may remove (the names are the owner's): the owner's
// groups decide, not the starter's.
TEST_F(MpichMgrTest, TheOldOutputAndErrorFilesAreRemovedAsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "the removal takes the owner's identity";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(nobody->pw_uid, kOwnerUid);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const struct {
    const char* name;
    mode_t dir_mode;  // of the file's directory, root's, in the test's group
    bool absolute;    // the name as given, or under the initial directory
    bool error_file;  // the step's error file, or its output file
    bool removed;
  } cases[] = {
      {"the owner's old output under the initial directory", 0777, false, false, true},
      {"the owner's old error file by its full name", 0777, true, true, true},
      {"a directory only root may write", 0755, true, true, false},
      {"a directory only the starter's group may write", 0770, true, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string where = dir.file("d" + std::to_string(n++));
    ASSERT_EQ(mkdir(where.c_str(), 0700), 0) << c.name;
    ASSERT_EQ(chown(where.c_str(), 0, getegid()), 0) << c.name;
    ASSERT_EQ(chmod(where.c_str(), c.dir_mode), 0) << c.name;
    std::string file = where + "/job.old";
    std::ofstream(file) << "old run";
    ASSERT_EQ(chown(file.c_str(), kOwnerUid, nobody->pw_gid), 0) << c.name;
    make("node1", "nobody", static_cast<int>(kOwnerUid));
    // The owner's own groups, as the account database gives them.
    Credential* cred = mgr->job()->credential();
    cred->gid(nobody->pw_gid);
    cred->groups(Vector<int>(0, 5));
    StepVars& vars = mgr->step()->getStepVars();
    vars.initial_dir = where.c_str();
    string name = c.absolute ? string(file.c_str()) : string("job.old");
    (c.error_file ? vars.error_file : vars.output_file) = name;
    std::vector<long> before = own_ids(), after;
    int rc = -1;
    LockedDispatch::runLocked([&] {
      rc = mgr->masterListenSetup();
      after = own_ids();
    });
    EXPECT_EQ(rc, JobMgr::RC_OK) << c.name;
    EXPECT_EQ(after, before) << c.name << ": the starter's ids changed";
    EXPECT_EQ(access(file.c_str(), F_OK) != 0, c.removed) << c.name;
  }
}

// Once every task has ended normally the launcher is told to end: the
// master task's signal is no failure of the step.
TEST_F(MpichMgrTest, TheMasterTasksSignalAfterTheStepCompletedIsAZeroExit) {
  const struct {
    const char* name;
    bool completed;
    const char* recorded;
  } cases[] = {
      {"signalled after every task ended", true, "CORVA_JOB_STEP_EXIT_CODE=0"},
      {"signalled while tasks run", false, "CORVA_JOB_STEP_EXIT_CODE=15"},
  };
  for (const auto& c : cases) {
    make("node1");
    TaskProcess* p = nullptr;
    LockedDispatch::runLocked([&] {
      mgr->step_completed = c.completed;
      mgr->statusMgr()->changeTaskState(mgr->master_task->taskInstance(0), TaskInstance::STATE_RUNNING);
      p = new TaskProcess(StarterProcess::MASTER_TASK, mgr.get(), mgr->master_task->taskInstance(0));
      char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("kill -TERM $$"),
                      nullptr};
      ASSERT_GT(p->spawnv(nullptr, 0, nullptr, "/bin/sh", argv), 0) << c.name;
      UiList<StarterProcess>::cursor_t cur = nullptr;
      mgr->process_list.insert_first(p, cur);
      mgr->master_task->taskInstance(0)->process(p);
    });
    ASSERT_TRUE(eventually(
        [&] {
          bool gone = false;
          LockedDispatch::runLocked([&] { gone = mgr->process_list.size() == 0; });
          return gone;
        },
        kBoundMs))
        << c.name;
    std::string env;
    LockedDispatch::runLocked([&] {
      char** e = mgr->environment().getEpilogEnv();
      for (char** v = e; v && *v; ++v) env += std::string(*v) + "\n";
      Environment::freeEnv(e);
    });
    EXPECT_NE(env.find(std::string(c.recorded) + "\n"), std::string::npos) << c.name << ": " << env;
  }
}

// The launcher's side of a passed connection: it sends its record before
// the starter has answered (the socket keeps it), then reads the answers.
class Launcher {
 public:
  Launcher() {
    int sv[2];
    ok = socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0;
    starter_end = sv[0];
    fd = sv[1];
  }
  ~Launcher() {
    if (fd >= 0) close(fd);
  }
  void request(bool with_pid, int pid, const char* command, int io_flag) {
    CvStream s(new CvSocket(dup(fd)));
    s.encode();
    int p = pid, io = io_flag;
    string cmd = command;
    EXPECT_TRUE((!with_pid || s.route(p)) && s.route(cmd) && s.route(io) && s.endofrecord(1));
  }
  // Every byte the starter's end gives until it is closed (bounded).
  std::string rest() {
    std::string all;
    for (int waited = 0; waited < kBoundMs; waited += 100) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return all;
      all.append(buf, static_cast<size_t>(n));
    }
    return all + "<open>";
  }

  bool ok;
  int starter_end;
  int fd;
};

// One int as a record of its own, as the client reads it raw.
std::string int_record(int v) {
  uint32_t mark = htonl(0x80000004u), value = htonl(static_cast<uint32_t>(v));
  std::string r(8, '\0');
  memcpy(&r[0], &mark, 4);
  memcpy(&r[4], &value, 4);
  return r;
}

TEST_F(MpichMgrTest, TaskRequestsAreAnsweredAsTheLauncherExpects) {
  const struct {
    const char* name;
    const char* master_machine;
    int code;
    Status::state_code state;  // STATE_IDLE: left as made
    bool none_ready;
    bool sends;           // the launcher's record is there
    std::string answers;  // all the launcher gets before the end
    int manager_pid;      // afterwards
  } cases[] = {
      {"preempted: closed unanswered", "node1", SpawnMpichParallelTaskCmd, Status::STATE_PREEMPTED, false,
       false, "", -1},
      {"another command: closed unanswered", "node1", SpawnParallelTaskManagerCmd, Status::STATE_IDLE, false,
       false, "", -1},
      {"terminated: -9 in place of the acknowledgement", "node1", SpawnMpichParallelTaskCmd,
       Status::STATE_REMOVED, false, false, int_record(-9), -1},
      {"master node, nothing ready: 1, then -7", "node1", SpawnMpichParallelTaskCmd, Status::STATE_IDLE, true,
       true, int_record(1) + int_record(-7), 4242},
      {"other node, nothing ready: 0, then -7", "node2", SpawnMpichParallelTaskCmd, Status::STATE_IDLE, true,
       true, int_record(0) + int_record(-7), -1},
  };
  for (const auto& c : cases) {
    make(c.master_machine);
    Launcher l;
    ASSERT_TRUE(l.ok);
    if (c.sends) l.request(std::string(c.master_machine) == "node1", 4242, "true", 1);
    int rc = -1;
    LockedDispatch::runLocked([&] {
      if (c.state != Status::STATE_IDLE) mgr->statusMgr()->changeStepState(c.state);
      if (c.none_ready) mgr->statusMgr()->setTasksStatus(TaskInstance::STATE_RUNNING);
      rc = mgr->runSlaveTask(l.starter_end, c.code);
    });
    EXPECT_EQ(rc, JobMgr::RC_FAIL) << c.name;
    EXPECT_EQ(l.rest(), c.answers) << c.name;
    EXPECT_EQ(mgr->manager_pid, c.manager_pid) << c.name;
    EXPECT_EQ(mgr->process_list.size(), 0) << c.name;
  }
}

// A task whose standard files are the connection: the answer 0 reaches the
// launcher whole before the task's output, and the task's end goes to the
// master starter from a node without the master task.
TEST_F(MpichMgrTest, ATaskOnTheConnectionWritesAfterTheAnswerAndItsEndIsReported) {
  if (geteuid() != 0) GTEST_SKIP() << "setpenv forks as root";
  make("node2");
  LockedDispatch::runLocked([&] { mgr->setMasterHostPort(string("node2"), 9999); });
  Launcher l;
  ASSERT_TRUE(l.ok);
  l.request(false, 0, "echo task output; exit 3", 1);
  int rc = -1;
  TaskInstance* started = nullptr;
  LockedDispatch::runLocked([&] {
    rc = mgr->runSlaveTask(l.starter_end, SpawnMpichParallelTaskCmd);
    started = mgr->instance(0);
    EXPECT_NE(started->process(), nullptr) << "the first ready instance runs the task";
  });
  EXPECT_EQ(rc, JobMgr::RC_OK);
  EXPECT_EQ(l.rest(), int_record(0) + int_record(0) + "task output\n");
  ASSERT_TRUE(eventually([&] { return mgr->exits.load() == 1; }, kBoundMs));
  LockedDispatch::runLocked([&] {
    ASSERT_EQ(mgr->master.size(), 1u);
    EXPECT_EQ(mgr->master[0].command, SendTaskStatusCmd);
    EXPECT_EQ(mgr->master[0].a, 0) << "task id";
    EXPECT_EQ(mgr->master[0].b, 3 << 8) << "wait status";
    EXPECT_EQ(mgr->master[0].c, 0) << "no soft limit";
    EXPECT_TRUE(mgr->schedd.empty());
    EXPECT_FALSE(mgr->task_stdio_to_files);
  });
}

// Whether a task's standard files are the connection is its own request's
// choice: a task on the connection after one in the step's files still
// writes to the connection.
TEST_F(MpichMgrTest, ATaskOnTheConnectionAfterAFileTaskWritesToTheConnection) {
  if (geteuid() != 0) GTEST_SKIP() << "setpenv forks as root";
  make("node2");
  std::string iwd = dir.file("iwd");
  ASSERT_EQ(mkdir(iwd.c_str(), 0755), 0);
  StepVars& vars = mgr->step()->getStepVars();
  vars.initial_dir = iwd.c_str();
  vars.input_file = "/dev/null";
  vars.output_file = "job.out";
  vars.error_file = "job.out";
  Launcher files, link;
  ASSERT_TRUE(files.ok && link.ok);
  files.request(false, 0, "echo to the file", 0);
  link.request(false, 0, "echo to the link", 1);
  LockedDispatch::runLocked([&] {
    EXPECT_EQ(mgr->runSlaveTask(files.starter_end, SpawnMpichParallelTaskCmd), JobMgr::RC_OK);
    EXPECT_EQ(mgr->runSlaveTask(link.starter_end, SpawnMpichParallelTaskCmd), JobMgr::RC_OK);
  });
  EXPECT_EQ(files.rest(), int_record(0) + int_record(0)) << "not the master's node: closed";
  EXPECT_EQ(link.rest(), int_record(0) + int_record(0) + "to the link\n");
  ASSERT_TRUE(eventually([&] { return mgr->exits.load() == 2; }, kBoundMs));
  EXPECT_EQ(read_file(iwd + "/job.out"), "to the file\n");
}

// On the master task's node a task whose files are the step's keeps the
// first such connection open until every task has ended; its end is
// counted here; it runs in the initial directory and appends to the
// step's output.
TEST_F(MpichMgrTest, TheMasterKeepsTheFirstFileTaskConnectionUntilTheStepCompletes) {
  if (geteuid() != 0) GTEST_SKIP() << "setpenv forks as root";
  make("node1");
  Launcher first, second;
  ASSERT_TRUE(first.ok && second.ok);
  first.request(true, -1, "echo \"first $(/bin/pwd -P)\"", 0);
  second.request(true, -1, "echo second >&2", 0);
  std::string iwd = dir.file("iwd");
  ASSERT_EQ(mkdir(iwd.c_str(), 0755), 0);
  std::ofstream(iwd + "/job.out") << "earlier\n";
  StepVars& vars = mgr->step()->getStepVars();
  vars.initial_dir = iwd.c_str();
  vars.input_file = "/dev/null";
  vars.output_file = "job.out";
  vars.error_file = "job.out";
  LockedDispatch::runLocked([&] {
    // The master task (the launcher) runs: the tasks take instances 0, 1.
    mgr->statusMgr()->changeTaskState(mgr->master_task->taskInstance(0), TaskInstance::STATE_RUNNING);
    EXPECT_EQ(mgr->runSlaveTask(first.starter_end, SpawnMpichParallelTaskCmd), JobMgr::RC_OK);
    EXPECT_EQ(mgr->runSlaveTask(second.starter_end, SpawnMpichParallelTaskCmd), JobMgr::RC_OK);
    EXPECT_GE(mgr->local_socket, 3);
    EXPECT_TRUE(mgr->task_stdio_to_files);
    EXPECT_NE(mgr->instance(0)->process(), nullptr);
    EXPECT_NE(mgr->instance(1)->process(), nullptr);
  });
  EXPECT_EQ(second.rest(), int_record(1) + int_record(0)) << "the second connection is closed";
  ASSERT_TRUE(eventually([&] { return mgr->exits.load() == 2; }, kBoundMs));
  LockedDispatch::runLocked([&] {
    EXPECT_EQ(mgr->_completedTaskCount, 2);
    EXPECT_TRUE(mgr->master.empty()) << "the master counts its own tasks";
    mgr->processTaskStatus(2, 0, string("node2"), 0);  // the third, from node2
    EXPECT_TRUE(mgr->step_completed);
    EXPECT_EQ(mgr->local_socket, -1);
  });
  EXPECT_EQ(first.rest(), int_record(1) + int_record(0)) << "closed once the step completed";
  // Both tasks ran in the initial directory and appended to the step's
  // output (in either order).
  std::string out = read_file(iwd + "/job.out");
  EXPECT_EQ(out.rfind("earlier\n", 0), 0u) << out;
  EXPECT_NE(out.find("first " + iwd + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("second\n"), std::string::npos) << out;
  EXPECT_EQ(out.size(), std::string("earlier\nfirst \nsecond\n").size() + iwd.size()) << out;
}

// A child of the test standing in for the launcher's manager: it runs as
// uid and leads its own process group or joins group. It blocks SIGTERM,
// so a SIGTERM sent to it stays pending, where the test sees it.
bool start_stand_in(ScopedChild& child, uid_t uid, pid_t group) {
  int p[2];
  if (pipe(p) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_SETMASK, &term, nullptr);
    if (setpgid(0, group) != 0) _exit(3);
    if (uid != 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) _exit(4);
    char ready = 'r';
    if (write(p[1], &ready, 1) != 1) _exit(5);
    for (;;) pause();
  }
  close(p[1]);
  if (pid < 0) {
    close(p[0]);
    return false;
  }
  child.reset(pid);
  char ready = 0;
  pollfd pf{p[0], POLLIN, 0};
  bool ok = poll(&pf, 1, kBoundMs) == 1 && read(p[0], &ready, 1) == 1 && ready == 'r';
  close(p[0]);
  return ok;
}

// Whether a SIGTERM waits for pid (a signal sent is pending by the time
// kill returns).
bool term_pending(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  unsigned long long pending = 0;
  while (std::getline(in, line))
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
      pending |= std::stoull(line.substr(7), nullptr, 16);
  return (pending >> (SIGTERM - 1)) & 1;
}

TEST_F(MpichMgrTest, TheManagerPidIsOnlySignalledAsTheOwnerCould) {
  if (geteuid() != 0) GTEST_SKIP() << "the stand-ins take other users' identities";
  const struct {
    const char* name;
    uid_t leader_uid;  // the process the manager pid names
    bool leads_group;
    bool root_member;    // a root process in the leader's group
    bool files;          // task_stdio_to_files
    uid_t starter_euid;  // the running starter's is the product account's
    bool leader_signalled;
  } cases[] = {
      {"the owner's group leader", kOwnerUid, true, false, true, 0, true},
      {"the owner's process alone", kOwnerUid, false, false, true, 0, true},
      {"a root process in the owner's group is left alone", kOwnerUid, true, true, true, 0, true},
      {"a root process named by the launcher is left alone", 0, true, false, true, 0, false},
      {"a root process that leads no group is left alone", 0, false, false, true, 0, false},
      {"tasks on the connection: nothing is signalled", kOwnerUid, true, false, false, 0, false},
      {"as the product account: the owner's group leader", kOwnerUid, true, false, true, kProductUid, true},
      {"as the product account: a root process in the owner's group is left alone", kOwnerUid, true, true, true,
       kProductUid, true},
      {"as the product account: a root process named by the launcher is left alone", 0, true, false, true,
       kProductUid, false},
  };
  for (const auto& c : cases) {
    make("node1", "nobody", static_cast<int>(kOwnerUid));
    ScopedChild leader, member;
    ASSERT_TRUE(start_stand_in(leader, c.leader_uid, c.leads_group ? 0 : getpgrp())) << c.name;
    if (c.root_member) {
      ASSERT_TRUE(start_stand_in(member, 0, leader.get())) << c.name;
    }
    uid_t r = 1, e = 1, s = 1;
    LockedDispatch::runLocked([&] {
      mgr->manager_pid = leader.get();
      mgr->task_stdio_to_files = c.files;
      // The starter's real and saved uid stay root, its effective uid is
      // the product account's while it serves the step.
      ASSERT_EQ(seteuid(c.starter_euid), 0) << c.name;
      mgr->completeMpichStep();
      EXPECT_EQ(getresuid(&r, &e, &s), 0) << c.name;
      ASSERT_EQ(seteuid(0), 0) << c.name;
      EXPECT_TRUE(mgr->step_completed) << c.name;
      EXPECT_FALSE(mgr->task_stdio_to_files) << c.name;
    });
    EXPECT_EQ(term_pending(leader.get()), c.leader_signalled) << c.name;
    if (c.root_member) {
      EXPECT_FALSE(term_pending(member.get())) << c.name;
    }
    EXPECT_TRUE(r == 0 && e == c.starter_euid && s == 0)
        << c.name << ": the starter's ids came back: " << r << "/" << e << "/" << s;
  }
}

}  // namespace
