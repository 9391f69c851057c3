// The parallel step's manager on one node: which manager a step gets, the
// host file (its contents, mode and owner, never through a link, a FIFO or
// a hard link and never for a step id that leaves the execute directory;
// a refused file rejects the step only after the status file's update of
// the road is on disk), when the scheduling daemon's order to start the
// master task is obeyed, what the end of a task does on the master task's
// node and on the others, and what the start-up mail counts.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/LocalMailer.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/tests/JobTestSupport.h"
#include "net/LocalHost.h"
#include "spool/StatusFile.h"
#include "JobMgrChoice.h"
#include "LockedDispatch.h"
#include "ParallelMgr.h"
#include "Starter.h"
#include "StatusMgr.h"
#include "TaskProcess.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

constexpr const char* kStepId = "node1.5.0";

// A parallel step of two nodes: node1 (this machine) with tasks 0 and 1,
// node2 with task 2, and the master task's instance on master_machine.
Job* parallel_job(const char* step_id, const char* master_machine, int mode = Step::PARALLEL, int flags = 0) {
  Job* j = Job::createNew();
  j->get_ref("test");
  j->number(5);
  j->scheddHost(string("node1"));
  Step* s = Step::createNew();
  s->_id = step_id;
  s->mode(static_cast<Step::parallel_mode>(mode));
  if (flags) s->getStepVars().setFlag(flags);
  s->getStepVars().checkpoint(StepVars::CHECKPOINT_NO);
  int next_id = 0;
  for (const char* machine : {"node1", "node2"}) {
    auto* node = new Node;
    node->name(string(machine));
    if (std::string(machine) == "node1") {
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
      ti->id(next_id++);
      ti->machineName(string(machine));
      task->addTaskInstance(ti);
    }
    node->addTask(task);
    s->addNode(node);
  }
  j->addStep(s);
  return j;
}

// The manager with the step's end, the master task's start, the tasks'
// return to ready and the signals to tasks only counted: none of them may reach a real process or
// the execution daemon here.
class CountingMgr : public ParallelMgr {
 public:
  explicit CountingMgr(Job* j) : ParallelMgr(j) { comp_name = "Corva_starter"; }
  ~CountingMgr() override {
    exit_timer.cancel();
    while (StarterProcess* p = process_list.delete_first()) delete p;
  }
  void cleanupJob() override {
    ++cleanups;
    if (at_cleanup) at_cleanup();
  }
  int runMaster() override {
    ++masters;
    return RC_OK;
  }
  // The state change it makes is the status manager's (reported to the
  // execution daemon, which is not here).
  void readyTasks() override { ++readies; }
  void terminateTasks(int signal) override {
    ++terminations;
    last_signal = signal;
  }
  // A record of a process of type t (never started) for instance ti.
  TaskProcess* record(StarterProcess::process_type t, TaskInstance* ti) {
    auto* p = new TaskProcess(t, this, ti);
    UiList<StarterProcess>::cursor_t c = nullptr;
    process_list.insert_first(p, c);
    if (ti) ti->process(p);
    return p;
  }
  void drop(TaskProcess* p) {
    UiList<StarterProcess>::cursor_t c = nullptr;
    process_list.delete_elem(p, c);
    delete p;
  }
  TaskInstance* masterInstance() { return master_task->taskInstance(0); }

  int cleanups = 0;
  int masters = 0;
  int readies = 0;
  int terminations = 0;
  int last_signal = 0;
  std::function<void()> at_cleanup;
};

// The starter's end (the last step of a manager's cleanupJob) thrown
// instead of ending the test's process.
struct StarterExit {
  int rc;
};
class NoExitStarter : public Starter {
 public:
  [[noreturn]] void exit(int rc) override { throw StarterExit{rc}; }
};

class ParallelMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    set_local_host_name("node1");
    ASSERT_FALSE(dir.path().empty());
    chmod(dir.path().c_str(), 01777);
    auto* cluster = new CvCluster;
    cluster->set_string(CV_VarCvClusterExecuteDirectory, string(dir.path().c_str()));
    cluster->set_string(CV_VarCommDirectory, string(dir.path().c_str()));
    CvConfig::set_this_cluster(cluster);
    starter = std::make_unique<Starter>();
  }
  void TearDown() override {
    LockedDispatch::runLocked([&] { mgr.reset(); });
    starter.reset();
    CvConfig::set_this_cluster(nullptr);
  }
  // The manager of a fresh job; the host file is written as this process's
  // effective user.
  CountingMgr& make(const char* step_id = kStepId, const char* master_machine = "node1") {
    LockedDispatch::runLocked([&] { mgr.reset(); });
    mgr = std::make_unique<CountingMgr>(parallel_job(step_id, master_machine));
    mgr->file_uid = geteuid();
    mgr->file_gid = getegid();
    mgr->full_job = mgr->job();
    mgr->statusMgr()->stepInitialization();
    return *mgr;
  }
  Status* status() { return mgr->statusMgr()->statusRec(); }
  std::string messages() {
    std::string all;
    for (int i = 0; i < status()->messages().size(); ++i) all += std::string(status()->messages()[i].c_str());
    return all;
  }
  std::string host_file() const { return dir.file(std::string(kStepId) + ".machinefile"); }
  std::string hostfile_var() {
    string* v = mgr->environment().findUserVar(string("CORVA_HOSTFILE"));
    return v ? std::string(v->c_str()) : std::string();
  }

  TempDir dir{"parallelmgr"};
  std::unique_ptr<Starter> starter;
  std::unique_ptr<CountingMgr> mgr;
};

TEST_F(ParallelMgrTest, TheStepsModeAndFlagChooseTheManager) {
  const struct {
    int mode;
    int flags;
    int kind;  // jobType, -1: no manager
    const char* line;
  } cases[] = {
      {Step::SERIAL, 0, 0, ""},
      {Step::RIDGELINE, 0, 0, ""},
      {Step::PARALLEL, 0, 1, "Launching PARALLEL job manager"},
      {Step::PARALLEL, STEPVARS_FLAG_MPICHJOB, 2, "Launching MPICH job manager"},
      {Step::PVM, 0, -1, ""},
      {Step::NQS, 0, -1, ""},
      {Step::MPICH, 0, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode * 100 + c.flags);
    CaptureLog log(D_TRANSACTION | D_FULLDEBUG);
    Job* j = parallel_job(kStepId, "node1", c.mode, c.flags);
    JobMgr* m = choose_job_mgr(j);
    EXPECT_EQ(m ? m->jobType() : -1, c.kind);
    if (*c.line) {
      EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    } else {
      EXPECT_EQ(log.text().find("Launching"), std::string::npos) << log.text();
    }
    // The manager's reference goes with it, the test's below.
    LockedDispatch::runLocked([&] { delete m; });
    j->rel_ref("test");
  }
}

// One host per task in task order, mode 0644 whatever the umask, and the
// path in the job's environment.
TEST_F(ParallelMgrTest, TheHostFileListsOneMachinePerTask) {
  CountingMgr& m = make();
  write_file(host_file(), "left by an earlier step\nwith more lines than this one\nand one more\n");
  chmod(host_file().c_str(), 0600);
  mode_t old = umask(077);
  string failure;
  EXPECT_EQ(m.buildHostList(failure), JobMgr::RC_OK) << failure.c_str();
  umask(old);
  EXPECT_EQ(read_file(host_file()), "node1\nnode1\nnode2\n");
  struct stat st;
  ASSERT_EQ(stat(host_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(m._totalTaskCount, 3);
  ASSERT_EQ(m.exit_status_list.size(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.exit_status_list[i], 0u);
  EXPECT_EQ(hostfile_var(), "CORVA_HOSTFILE=" + host_file());
  EXPECT_EQ(std::string(m._machineFileName.c_str()), host_file());
  EXPECT_FALSE(m.step_error);
  EXPECT_EQ(m.cleanups, 0);
}

// Written as the identity the manager is given (the product account), not
// as the root the starter can become.
TEST_F(ParallelMgrTest, TheHostFileIsWrittenAsTheProductAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "switching the effective user needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  CountingMgr& m = make();
  m.file_uid = nobody->pw_uid;
  m.file_gid = nobody->pw_gid;
  string failure;
  EXPECT_EQ(m.buildHostList(failure), JobMgr::RC_OK) << failure.c_str();
  EXPECT_EQ(geteuid(), 0u) << "the effective user was not given back";
  struct stat st;
  ASSERT_EQ(stat(host_file().c_str(), &st), 0) << messages();
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
  m.removeMachineFile("test");
  EXPECT_NE(stat(host_file().c_str(), &st), 0) << "the product account could not remove its file";
}

// A link, a FIFO or a hard link at the path is neither followed nor
// written, and a step id that would leave the execute directory names no
// file: the host list fails with the open failure (the road rejects the
// step with it), nothing outside the directory is touched, and the road
// is not held up by a FIFO with no reader.
TEST_F(ParallelMgrTest, ALinkOrAStepIdLeavingTheDirectoryRejectsTheStep) {
  TempDir outside{"parallelmgrout"};
  const std::string target = outside.file("target");
  // The hard link's target is in the directory itself (a link must stay
  // on one file system) and is the writing user's, as the product
  // account's other files are.
  const std::string other = dir.file("other.file");
  enum planted { NONE, SYMLINK, FIFO, HARDLINK };
  const struct {
    const char* name;
    const char* step_id;
    planted what;
    std::string path;
    int err;
  } cases[] = {
      {"link at the path", kStepId, SYMLINK, host_file(), ELOOP},
      {"FIFO at the path", kStepId, FIFO, host_file(), ENXIO},
      {"hard link at the path", kStepId, HARDLINK, host_file(), EPERM},
      {"step id with a slash", "node1.5.0/../../x", NONE, dir.path() + "/node1.5.0/../../x.machinefile", EINVAL},
      {"step id with dots", "..", NONE, dir.path() + "/...machinefile", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(target, "precious\n");
    write_file(other, "precious\n");
    chmod(other.c_str(), 0600);
    unlink(host_file().c_str());
    if (c.what == SYMLINK) {
      ASSERT_EQ(symlink(target.c_str(), host_file().c_str()), 0);
    } else if (c.what == FIFO) {
      ASSERT_EQ(mkfifo(host_file().c_str(), 0666), 0);
    } else if (c.what == HARDLINK) {
      ASSERT_EQ(link(other.c_str(), host_file().c_str()), 0);
    }
    CountingMgr& m = make(c.step_id);
    string failure;
    EXPECT_EQ(m.buildHostList(failure), JobMgr::RC_FAIL);
    EXPECT_EQ(read_file(target), "precious\n");
    EXPECT_EQ(read_file(other), "precious\n");
    struct stat st;
    ASSERT_EQ(stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the linked file was opened to everyone";
    std::string want = "Corva_starter: Cannot open file " + c.path + " in mode 0. errno=" + std::to_string(c.err) +
                       " [" + strerror(c.err) + "]";
    EXPECT_NE(std::string(failure.c_str()).find(want), std::string::npos) << failure.c_str();
    // The caller rejects the step, outside the status file's group.
    EXPECT_FALSE(m.step_error);
    EXPECT_EQ(m.cleanups, 0);
    EXPECT_EQ(hostfile_var(), "");
  }
}

// On the road, a host file that cannot be written rejects the step with
// the open failure, and only once the status file's update (the prolog
// environment written with the host list) is on disk: the rejection's
// status goes out and the step ends with the update kept.
TEST_F(ParallelMgrTest, ARefusedHostFileRejectsTheStepAfterTheStatusFileUpdate) {
  StatusFile created{string(kStepId)};
  ASSERT_EQ(created.create(), StatusFile::STATUS_FILE_OK);
  TempDir outside{"parallelmgrout"};
  ASSERT_EQ(symlink(outside.file("target").c_str(), host_file().c_str()), 0);
  // The master task elsewhere: the road takes the job it was given.
  CountingMgr& m = make(kStepId, "node2");
  m.job()->credential(jobtest::make_credential("alice", 1001));
  m.step()->_umask = "---------";
  const std::string status_path = dir.file(std::string("job_status.") + kStepId);
  std::string at_end;
  m.at_cleanup = [&] { at_end = read_file(status_path); };
  EXPECT_EQ(m.runJob(), JobMgr::RC_FAIL);
  EXPECT_EQ(status()->state(), Status::STATE_REJECTED);
  EXPECT_TRUE(m.step_error) << "the road would go on";
  EXPECT_EQ(m.cleanups, 1) << "the rejected step is not ended";
  std::string want = "Corva_starter: Cannot open file " + host_file() + " in mode 0. errno=" +
                     std::to_string(ELOOP) + " [" + strerror(ELOOP) + "]";
  EXPECT_NE(messages().find(want), std::string::npos) << messages();
  EXPECT_NE(at_end.find(std::string("CORVA_STEP_ID=") + kStepId), std::string::npos)
      << "the step was ended before the status file's update was on disk";
  EXPECT_EQ(hostfile_var(), "");
}

// The end of the step removes the host file, built again from the step id:
// a recovery starter's manager removes what the dead starter wrote; a link
// at the path goes, not what it names.
TEST_F(ParallelMgrTest, TheHostFileGoesAtTheEndOfTheStep) {
  string failure;
  EXPECT_EQ(make().buildHostList(failure), JobMgr::RC_OK) << failure.c_str();
  struct stat st;
  ASSERT_EQ(stat(host_file().c_str(), &st), 0);
  CountingMgr& other = make();
  other.removeMachineFile("test");
  EXPECT_NE(lstat(host_file().c_str(), &st), 0);

  TempDir outside{"parallelmgrout"};
  write_file(outside.file("target"), "precious\n");
  ASSERT_EQ(symlink(outside.file("target").c_str(), host_file().c_str()), 0);
  make().removeMachineFile("test");
  EXPECT_NE(lstat(host_file().c_str(), &st), 0);
  EXPECT_EQ(read_file(outside.file("target")), "precious\n");
}

// The end of the step logs the removal under cleanupJob's full name, and
// removes the file before the common end (which ends the starter).
TEST_F(ParallelMgrTest, TheEndOfTheStepLogsTheRemovalUnderItsName) {
  starter.reset();
  starter = std::make_unique<NoExitStarter>();
  string failure;
  ParallelMgr* m = nullptr;
  LockedDispatch::runLocked([&] {
    m = new ParallelMgr(parallel_job(kStepId, "node1"));
    m->file_uid = geteuid();
    m->file_gid = getegid();
    m->full_job = m->job();
    m->comp_name = "Corva_starter";
    m->statusMgr()->stepInitialization();
  });
  EXPECT_EQ(m->buildHostList(failure), JobMgr::RC_OK) << failure.c_str();
  CaptureLog log(D_TRANSACTION);
  int rc = -1;
  LockedDispatch::runLocked([&] {
    try {
      m->cleanupJob();
    } catch (const StarterExit& e) {
      rc = e.rc;
    }
  });
  EXPECT_EQ(rc, 0);
  struct stat st;
  EXPECT_NE(lstat(host_file().c_str(), &st), 0);
  EXPECT_NE(log.text().find("virtual void ParallelMgr::cleanupJob(): Removing machine file file: " + host_file()),
            std::string::npos)
      << log.text();
  LockedDispatch::runLocked([&] { delete m; });
}

// The master task starts only on a READY step with no process alive, on
// the master task's node, in a starter not in recovery mode; otherwise the
// order is logged and ignored.
TEST_F(ParallelMgrTest, TheStartOrderNeedsAReadyIdleStep) {
  const struct {
    const char* name;
    int state;
    bool process;
    const char* master_machine;
    int masters;
    const char* line;
    bool recovery = false;
  } cases[] = {
      {"ready and idle", Status::STATE_READY, false, "node1", 1, ""},
      // The state a recovering starter reads back may say READY, but it set
      // nothing up (no run directory): the master task must not start.
      {"recovery mode", Status::STATE_READY, false, "node1", 0,
       "Ignoring request to start executable because the starter is running in recovery mode.", true},
      {"running", Status::STATE_RUNNING, false, "node1", 0,
       "Ignoring request to start executable because step is not in a READY state (state = RUNNING)."},
      {"pending", Status::STATE_PENDING, false, "node1", 0,
       "Ignoring request to start executable because step is not in a READY state (state = PENDING)."},
      {"a process alive", Status::STATE_READY, true, "node1", 0,
       "Ignoring request to start executable because active process count is not zero (process count = 1)."},
      {"master elsewhere", Status::STATE_READY, false, "node2", 0,
       "Ignoring request to start executable because the master task does not run on this node."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingMgr& m = make(kStepId, c.master_machine);
    starter->_mode = c.recovery ? Starter::RECOVERY : Starter::NORMAL;
    status()->state(static_cast<Status::state_code>(c.state));
    if (c.process) m.record(StarterProcess::PROLOG, nullptr);
    CaptureLog log(D_ALWAYS);
    m.initiateExecOrder();
    EXPECT_EQ(m.masters, c.masters);
    if (*c.line) {
      EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    } else {
      EXPECT_EQ(log.text().find("Ignoring"), std::string::npos) << log.text();
    }
  }
}

// What the end of a task does: on the master task's node the step ends
// once the master task and every other process have ended, the others being
// signalled once when the master task ends first; elsewhere the tasks go
// back to ready while the step runs, and the step ends once it has ended and
// no process is left.
TEST_F(ParallelMgrTest, TaskEndsOnTheMastersNodeAndOnTheOthers) {
  const struct {
    const char* name;
    const char* master_machine;
    bool master_alive;
    int others;  // other processes alive
    bool terminated;
    int cleanups, readies, terminations;
    const char* line;
  } cases[] = {
      {"master here, still running", "node1", true, 1, false, 0, 1, 0,
       "master task has not completed, resetting task state (process count = 2)."},
      {"master here, all ended", "node1", false, 0, false, 1, 0, 0,
       "master task and all other tasks have completed."},
      {"master here, ended first", "node1", false, 1, false, 0, 0, 1,
       "master task completed, waiting for all other tasks to terminate (process count = 1)."},
      {"master elsewhere, step running", "node2", false, 1, false, 0, 1, 0,
       "master task not running on this node, resetting task state (process count = 1)."},
      {"master elsewhere, step ended, none left", "node2", false, 0, true, 1, 0, 0, ""},
      {"master elsewhere, step ended, one left", "node2", false, 1, true, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingMgr& m = make(kStepId, c.master_machine);
    status()->state(c.terminated ? Status::STATE_REMOVED : Status::STATE_RUNNING);
    if (c.master_alive) m.record(StarterProcess::MASTER_TASK, m.masterInstance());
    Job::cursor_t jc = nullptr;
    TaskInstance* task0 = m.job()->getFirstJobStep(jc)->getNode(0)->task(1)->taskInstance(0);
    for (int i = 0; i < c.others; ++i) m.record(StarterProcess::TASK, task0);
    CaptureLog log(D_TRANSACTION);
    m.taskCompletes();
    EXPECT_EQ(m.cleanups, c.cleanups);
    EXPECT_EQ(m.readies, c.readies);
    EXPECT_EQ(m.terminations, c.terminations);
    if (c.terminations) {
      EXPECT_EQ(m.last_signal, 15);
    }
    if (*c.line) {
      EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    }
    // A second end while the exit timer runs signals nothing more.
    m.taskCompletes();
    EXPECT_EQ(m.terminations, c.terminations);
  }
}

// A step of one node request for `machines` machines (as "node = 4"
// makes it), tasks_per_node instances on each, and the master task's
// instance on the first machine, node1.
Job* spread_job(int machines, int tasks_per_node) {
  Job* j = Job::createNew();
  j->get_ref("test");
  j->number(5);
  j->scheddHost(string("node1"));
  j->credential(jobtest::make_credential("alice", 1001));
  Step* s = Step::createNew();
  s->_id = kStepId;
  s->mode(Step::PARALLEL);
  s->getStepVars().checkpoint(StepVars::CHECKPOINT_NO);
  auto* node = new Node;
  node->minInstances(machines);
  node->maxInstances(machines);
  auto* master = new Task;
  master->taskType(Task::MASTER);
  master->taskVars().executable(string("/home/alice/launch"));
  auto* mi = new TaskInstance;
  mi->id(-1);
  mi->machineName(string("node1"));
  master->addTaskInstance(mi);
  node->addTask(master);
  auto* task = new Task;
  for (int i = 0; i < machines * tasks_per_node; ++i) {
    auto* ti = new TaskInstance;
    ti->id(i);
    ti->index(i);
    ti->machineName(string::format("node%d", i / tasks_per_node + 1));
    task->addTaskInstance(ti);
  }
  node->addTask(task);
  s->addNode(node);
  j->addStep(s);
  return j;
}

// The start-up mail of a step on 4 machines with 2 tasks each counts 4
// nodes (the machines, whatever the node requests that got them) and 8
// tasks, and names the master task's machine.
TEST_F(ParallelMgrTest, TheStartupMailCountsTheMachinesAndTheTasks) {
  const std::string spool = dir.file("mail");
  ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
  LocalMailer::configure("", spool.c_str());
  LockedDispatch::runLocked([&] { mgr.reset(); });
  mgr = std::make_unique<CountingMgr>(spread_job(4, 2));
  mgr->file_uid = geteuid();
  mgr->file_gid = getegid();
  mgr->full_job = mgr->job();
  mgr->statusMgr()->stepInitialization();
  string failure;
  ASSERT_EQ(mgr->buildHostList(failure), JobMgr::RC_OK) << failure.c_str();
  mgr->sendStartupMail();
  LocalMailer::configure(nullptr, nullptr);
  std::vector<std::string> mails;
  if (DIR* d = opendir(spool.c_str())) {
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, "mail.", 5) == 0) mails.push_back(read_file(spool + "/" + e->d_name));
    closedir(d);
  }
  ASSERT_EQ(mails.size(), 1u);
  for (const char* line : {"\n       Executable: /home/alice/launch\n", "\n    Job Step Type: Parallel\n",
                           "\n      Master node: node1\n", "\n  Number of Nodes: 4\n", "\n  Number of Tasks: 8\n"})
    EXPECT_NE(mails[0].find(line), std::string::npos) << line << "\n" << mails[0];
}

TEST_F(ParallelMgrTest, HardLimitsEndWithSignal15AndSuspendChangesNothing) {
  CountingMgr& m = make();
  EXPECT_EQ(m.hardLimitSignal(), 15);
  status()->state(Status::STATE_RUNNING);
  TaskProcess* p = m.record(StarterProcess::MASTER_TASK, m.masterInstance());
  m.suspendOrder();
  EXPECT_EQ(status()->state(), Status::STATE_RUNNING);
  EXPECT_EQ(m.terminations, 0);
  m.drop(p);
}

}  // namespace
