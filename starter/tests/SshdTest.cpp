// The step's own ssh daemon on a node: the port it gets (the first of the
// cluster's list that nothing holds, whatever the starter's effective uid,
// -8 when there is none), the answer to
// a request (-9 once the step has ended, -7 when no instance of this machine
// is ready, the port once the pid file is there, -8 when it does not
// appear, a stale pid file of the step not counting), how the daemon is
// started (its argument vector executed directly, a fixed environment with
// nothing of the job's, the step's pid file), and that it is signalled at
// the end of a batch step that takes no checkpoints, whose tasks are not.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/StepWalk.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "sdo/CvStream.h"
#include "JobMgr.h"
#include "LockedDispatch.h"
#include "SshdCommand.h"
#include "Starter.h"
#include "StatusMgr.h"
#include "TaskProcess.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// One node of the step spread over two machines, as the execution daemon
// hands it to this machine's starter: instances 0 and 2 on node2, 1 on
// node1 (this machine). The walk meets node2's first.
Job* two_machine_job(const std::string& step_id) {
  Job* j = Job::createNew();
  j->get_ref("test");
  j->number(7);
  Step* s = Step::createNew();
  s->_id = step_id.c_str();
  s->mode(Step::PARALLEL);
  s->getStepVars().checkpoint(StepVars::CHECKPOINT_NO);
  auto* node = new Node;
  auto* task = new Task;
  int id = 0;
  for (const char* machine : {"node2", "node1", "node2"}) {
    auto* ti = new TaskInstance;
    ti->id(id++);
    ti->machineName(string(machine));
    task->addTaskInstance(ti);
  }
  node->addTask(task);
  s->addNode(node);
  j->addStep(s);
  return j;
}

// The manager with the end of the step (the epilogs) only counted.
class SshdMgr : public JobMgr {
 public:
  SshdMgr(Job* j, const std::string& program) : JobMgr(j) {
    comp_name = "Corva_starter";
    sshd_program = program.c_str();
  }
  int jobType() override { return 1; }
  void cleanupJob() override { ++cleanups; }
  // The port a request gets: chosen_port when set, as the stand-in binds
  // none and no probe need vouch for it; else the list's first free one.
  int findSSHDportToUse() override { return chosen_port ? chosen_port : JobMgr::findSSHDportToUse(); }
  int chosen_port = 0;
  TaskInstance* instance(int id) {
    TaskInstance* found = nullptr;
    for_each_task_instance(the_step, [&](Node*, Task*, TaskInstance* ti) {
      if (ti->id() == id) found = ti;
      return found != nullptr;
    });
    return found;
  }
  int cleanups = 0;
};

// A TCP socket on the loopback address on a port the kernel picked: a
// listener, which holds the port, or (listening false) a socket only bound
// with SO_REUSEADDR, which keeps the port out of the kernel's choice for
// the host's connections while a server could still listen there, so that
// it stays free for as long as the test needs it.
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(bool listening = true) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd >= 0 && !listening) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || (listening && listen(fd, 1) != 0)) {
      release();
      return;
    }
    port = ntohs(a.sin_port);
  }
  ~Listener() { release(); }
  void release() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// The port the requests are handed (SshdMgr::chosen_port), below the
// kernel's range for connections. The stand-in binds none, so whatever may
// hold it on this host does not change an answer.
constexpr int kPort = 2201;

// The ssh daemon's stand-in: writes the pid file it is given first, when
// writes_pid is set, then records its arguments (one a line) and its
// environment in <dir>/argv.<pid> and <dir>/env.<pid>, and waits to be
// signalled. Each file is written under a temporary name and renamed, so a
// reader never sees it half written.
std::string write_standin(const TempDir& dir, const char* name, bool writes_pid) {
  std::string path = dir.file(name);
  std::ofstream f(path);
  f << "#!/bin/sh\n"
    << "out='" << dir.path() << "'\n";
  if (writes_pid)
    f << "for a in \"$@\"; do case \"$a\" in PidFile=*)\n"
      << "  f=\"${a#PidFile=}\"; echo $$ > \"$f.tmp\" && mv -f \"$f.tmp\" \"$f\" ;; esac; done\n";
  f << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out/argv.$$.tmp\"\n"
    << "mv -f \"$out/argv.$$.tmp\" \"$out/argv.$$\"\n"
    << "tr '\\000' '\\n' < /proc/$$/environ > \"$out/env.$$.tmp\"\n"
    << "mv -f \"$out/env.$$.tmp\" \"$out/env.$$\"\n"
    << "exec /bin/sleep 600\n";
  f.close();
  chmod(path.c_str(), 0755);
  return path;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(read_file(path));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class SshdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    if (!ProcessQueuedInterrupt::process_manager) ProcessQueuedInterrupt::process_manager = new ProcessMgr;
    set_local_host_name("node1");
    ASSERT_FALSE(dir.path().empty());
    cluster = new CvCluster;
    cluster->set_string(CV_VarCvClusterExecuteDirectory, string(dir.path().c_str()));
    cluster->set_string(CV_VarCommDirectory, string(dir.path().c_str()));
    CvConfig::set_this_cluster(cluster);
    starter = std::make_unique<Starter>();
    writes = write_standin(dir, "sshd-writes", true);
    silent = write_standin(dir, "sshd-silent", false);
  }
  void TearDown() override {
    reap();
    starter.reset();
    CvConfig::set_this_cluster(nullptr);
    for (const std::string& id : ids) unlink(SshdCommand::pidFile(string(id.c_str())).c_str());
  }
  // Kills every daemon of the manager and waits, with a bound, until their
  // ends have reached it; then the manager goes.
  void reap() {
    if (!mgr) return;
    LockedDispatch::runLocked([&] {
      UiList<StarterProcess>::cursor_t c = nullptr;
      for (StarterProcess* p = mgr->process_list.next(c); p; p = mgr->process_list.next(c))
        if (p->getPid() > 0) kill(-p->getPid(), SIGKILL);
    });
    EXPECT_TRUE(eventually([&] {
      int n = 0;
      LockedDispatch::runLocked([&] { n = mgr->process_list.size(); });
      return n == 0;
    }, 20000)) << "a daemon of the test did not end";
    LockedDispatch::runLocked([&] { mgr.reset(); });
  }
  void ports(std::initializer_list<int> list) {
    Vector<int> v(0, 5);
    for (int p : list) v.insert(p);
    cluster->set_ints(CV_VarCvClusterSshdPorts, v);
  }
  // A fresh manager of a step whose instances are all ready.
  SshdMgr& make(const std::string& program, std::string step_id = std::string()) {
    reap();
    if (step_id.empty()) step_id = "node1." + std::to_string(getpid()) + "." + std::to_string(ids.size());
    ids.push_back(step_id);
    mgr = std::make_unique<SshdMgr>(two_machine_job(step_id), program);
    if (program == writes) {
      // The pid file is waited for up to 20 s (a loaded machine may start
      // the stand-in late); a silent stand-in keeps the second the starter
      // waits for.
      mgr->sshd_pid_file_attempts = 2000;
      mgr->sshd_pid_file_pause_us = 10000;
    }
    mgr->statusMgr()->stepInitialization();
    for (int id : {0, 1, 2}) mgr->instance(id)->state(TaskInstance::STATE_READY);
    status()->state(Status::STATE_READY);
    return *mgr;
  }
  Status* status() { return mgr->statusMgr()->statusRec(); }
  // One request on a socket pair: the answer the client reads (-100 when
  // the connection closed without one) and runSSHD's own result in *rc.
  int request(int* rc = nullptr) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -101;
    int r = 0;
    LockedDispatch::runLocked([&] { r = mgr->runSSHD(sv[0]); });
    if (rc) *rc = r;
    CvStream client(new CvSocket(sv[1]));
    client.decode();
    int answer = -100;
    if (!client.route(answer)) answer = -100;
    return answer;
  }
  TaskProcess* daemon() {
    UiList<StarterProcess>::cursor_t c = nullptr;
    StarterProcess* p = mgr->process_list.next(c);
    return p && p->type() == StarterProcess::SSHD ? static_cast<TaskProcess*>(p) : nullptr;
  }

  TempDir dir{"sshdtest"};
  CvCluster* cluster = nullptr;
  std::unique_ptr<Starter> starter;
  std::unique_ptr<SshdMgr> mgr;
  std::string writes, silent;
  std::vector<std::string> ids;
};

TEST(SshdCommandTest, AnArgumentVectorWithTheStepsPidFileOrNothing) {
  SshdCommand cmd(string("/usr/sbin/sshd"), 2201, string("node1.5.0"));
  ASSERT_TRUE(cmd.valid());
  EXPECT_EQ(cmd.pidFile(), "/var/run/sshd.Corva.node1.5.0.pid");
  EXPECT_EQ(cmd.text(), "/usr/sbin/sshd -p 2201 -o PidFile=/var/run/sshd.Corva.node1.5.0.pid -D");
  std::vector<std::string> argv;
  for (char** a = cmd.argv(); a && *a; ++a) argv.push_back(*a);
  EXPECT_EQ(argv, (std::vector<std::string>{"/usr/sbin/sshd", "-p", "2201", "-o",
                                            "PidFile=/var/run/sshd.Corva.node1.5.0.pid", "-D"}));
  ASSERT_NE(cmd.envp(), nullptr);
  EXPECT_STREQ(cmd.envp()[0], "PATH=/usr/sbin:/usr/bin:/sbin:/bin");
  EXPECT_EQ(cmd.envp()[1], nullptr);

  // Ids that leave the directory, or that mean something in the daemon's
  // option (a blank ends the value, '#' starts a comment, quotes group).
  for (const char* id : {"", "..", "a/b", "../etc/x", "a b", "a\tb", "a#b", "a\"b", "a'b", "a\nb", "a=b"}) {
    SshdCommand bad(string("/usr/sbin/sshd"), 2201, string(id));
    EXPECT_FALSE(bad.valid()) << id;
    EXPECT_EQ(bad.argv(), nullptr) << id;
    EXPECT_EQ(SshdCommand::pidFile(string(id)), "") << id;
  }
  EXPECT_TRUE(SshdCommand(string("x"), 1, string("h-1.example_net.12.0")).valid());
}

TEST_F(SshdTest, ThePortIsTheFirstOfTheListThatNothingHolds) {
  make(writes);
  Listener held;
  ASSERT_GE(held.fd, 0);
  Listener reserved(false);
  ASSERT_GE(reserved.fd, 0);
  int free1 = reserved.port;
  const struct {
    const char* name;
    std::vector<int> list;
    int port;
  } cases[] = {
      {"empty list", {}, -8},
      {"only a held port", {held.port}, -8},
      {"a held port, then a free one", {held.port, free1}, free1},
      {"a free port first", {free1, held.port}, free1},
      {"numbers that are no ports are skipped", {0, -1, 70000, free1}, free1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vector<int> v(0, 5);
    for (int p : c.list) v.insert(p);
    cluster->set_ints(CV_VarCvClusterSshdPorts, v);
    EXPECT_EQ(mgr->findSSHDportToUse(), c.port);
  }
  CvConfig::set_this_cluster(nullptr);
  EXPECT_EQ(mgr->findSSHDportToUse(), -8) << "without a configuration";
  CvConfig::set_this_cluster(cluster = new CvCluster);
}

// The product account may not bind a port below 1024, so it cannot tell
// whether one is held; the daemon binds as root, and so does the probe.
TEST_F(SshdTest, AHeldPortBelow1024IsTakenWhateverTheStartersEffectiveUid) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to hold a port below 1024 and to give up its effective uid";
  make(writes);
  // A port below 1024 that this test can hold (on the loopback address;
  // the probe binds the wildcard one).
  int fd = -1, held = 0;
  for (int p = 1023; p >= 600 && fd < 0; --p) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(p));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0) {
      held = p;
    } else {
      close(fd);
      fd = -1;
    }
  }
  ASSERT_GE(fd, 0) << "no port below 1024 could be held";
  ports({held});
  struct EffectiveUid {
    explicit EffectiveUid(uid_t u) { ok = seteuid(u) == 0; }
    ~EffectiveUid() { seteuid(0); }
    bool ok;
  };
  {
    EffectiveUid nobody(65534);
    ASSERT_TRUE(nobody.ok);
    EXPECT_EQ(mgr->findSSHDportToUse(), -8) << "port " << held << " is held";
    EXPECT_EQ(geteuid(), 65534u) << "the effective uid is put back";
  }
  close(fd);
}

// The requests that are answered at once, and those that start a daemon.
TEST_F(SshdTest, RequestsAreAnsweredByTheStepsStateTheListAndThePidFile) {
  const int port = kPort;
  enum Standin { WRITES, SILENT };
  const struct {
    const char* name;
    bool ended;           // the step's status is terminated
    bool ready_here;      // this machine's instance is ready
    bool with_port;       // a port is free (the list's is empty else)
    Standin standin;
    bool stale_pid_file;  // a file of the step's pid file name is there already
    const char* step_id;  // null: a fresh valid one
    int answer;           // 0: the port
    bool started;
  } cases[] = {
      {"the step has ended", true, true, true, WRITES, false, nullptr, -9, false},
      {"only the other machine's instances are ready", false, false, true, WRITES, false, nullptr, -7, false},
      {"no free port", false, true, false, WRITES, false, nullptr, -8, false},
      {"the pid file appears", false, true, true, WRITES, false, nullptr, 0, true},
      {"the pid file never appears", false, true, true, SILENT, false, nullptr, -8, true},
      {"a stale pid file does not answer for the daemon", false, true, true, SILENT, true, nullptr, -8, true},
      {"a step id that cannot name the pid file", false, true, true, WRITES, false, "node1.7 0", -8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.standin == WRITES ? writes : silent, c.step_id ? std::string(c.step_id) : std::string());
    if (c.with_port)
      mgr->chosen_port = port;
    else
      ports({});
    if (c.ended) status()->state(Status::STATE_REMOVED);
    if (!c.ready_here) mgr->instance(1)->state(TaskInstance::STATE_PENDING);
    std::string pid_file = SshdCommand::pidFile(mgr->step()->id()).c_str();
    if (c.stale_pid_file) std::ofstream(pid_file) << "1\n";
    int rc = 0;
    int answer = request(&rc);
    EXPECT_EQ(answer, c.answer == 0 ? port : c.answer);
    EXPECT_EQ(rc, answer);
    TaskProcess* d = daemon();
    if (!c.started) {
      EXPECT_EQ(d, nullptr);
      EXPECT_EQ(mgr->process_list.size(), 0);
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_GT(d->getPid(), 0);
    EXPECT_EQ(d->task_inst, mgr->instance(1)) << "the instance of this machine";
    EXPECT_EQ(mgr->instance(1)->process(), d);
    EXPECT_EQ(mgr->instance(1)->state(), TaskInstance::STATE_RUNNING);
    EXPECT_EQ(d->_crid, -1);
    EXPECT_EQ(std::string(d->task_cmd.c_str()), std::string(SshdCommand(string(c.standin == WRITES ? writes.c_str()
                                                                                                 : silent.c_str()),
                                                                        port, mgr->step()->id())
                                                                .text()
                                                                .c_str()));
    if (c.answer == 0) {
      EXPECT_EQ(read_file(pid_file), std::to_string(d->getPid()) + "\n");
    }
    // The only ready instance of this machine has its daemon; node2's
    // instances are node2's to give.
    EXPECT_EQ(request(), -7);
    EXPECT_EQ(mgr->process_list.size(), 1);
  }
}

// The daemon gets its argument vector as such (its own process, no shell
// in between) and only the fixed environment, whatever the job's and the
// starter's are.
TEST_F(SshdTest, TheDaemonRunsItsArgumentVectorWithAFixedEnvironment) {
  const int port = kPort;
  make(writes).chosen_port = port;
  string job_var("CORVA_JOB_SECRET=1");
  mgr->environment().addUserVar(&job_var, nullptr);
  setenv("SSHD_TEST_STARTER_VARIABLE", "1", 1);
  int answer = request();
  unsetenv("SSHD_TEST_STARTER_VARIABLE");
  ASSERT_EQ(answer, port);
  TaskProcess* d = daemon();
  ASSERT_NE(d, nullptr);
  std::string argv_file = dir.file("argv." + std::to_string(d->getPid()));
  std::string env_file = dir.file("env." + std::to_string(d->getPid()));
  ASSERT_TRUE(eventually([&] { return !lines_of(env_file).empty(); })) << "the stand-in of pid " << d->getPid();
  std::string pid_file = SshdCommand::pidFile(mgr->step()->id()).c_str();
  // The start record itself: the program is executed with its own vector;
  // a shell taking the command text would split it into the same words.
  ASSERT_NE(d->path(), nullptr);
  EXPECT_EQ(std::string(d->path()), writes);
  std::vector<std::string> args;
  for (char* const* a = d->args(); a && *a; ++a) args.push_back(*a);
  EXPECT_EQ(args, (std::vector<std::string>{writes, "-p", std::to_string(port), "-o", "PidFile=" + pid_file, "-D"}));
  EXPECT_EQ(lines_of(argv_file),
            (std::vector<std::string>{"-p", std::to_string(port), "-o", "PidFile=" + pid_file, "-D"}));
  std::set<std::string> names;
  for (const std::string& e : lines_of(env_file)) {
    names.insert(e.substr(0, e.find('=')));
    if (e.rfind("PATH=", 0) == 0) {
      EXPECT_EQ(e, "PATH=/usr/sbin:/usr/bin:/sbin:/bin");
    }
    if (e.rfind("USER=", 0) == 0) {
      EXPECT_EQ(e, "USER=root");
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"PATH", "USER", "HOME", "SHELL"}));
}

// A batch step without checkpoints leaves its tasks to the master task at
// its end; its root daemon has no one else to end it, and the step could
// not end before it does.
TEST_F(SshdTest, TheDaemonIsSignalledAtTheEndOfABatchStepWithoutCheckpoints) {
  const int port = kPort;
  make(writes).chosen_port = port;
  ASSERT_EQ(mgr->job()->stepType(), Job::BATCH);
  ASSERT_EQ(mgr->step()->getStepVars().checkpoint(), StepVars::CHECKPOINT_NO);
  ASSERT_EQ(request(), port);
  TaskProcess* d = daemon();
  ASSERT_NE(d, nullptr);
  int pid = d->getPid();
  LockedDispatch::runLocked([&] { mgr->removeOrder(); });
  // The end reaches the manager, which removes the record and goes on to
  // the end of the step.
  EXPECT_TRUE(eventually([&] {
    int cleanups = 0;
    LockedDispatch::runLocked([&] { cleanups = mgr->cleanups; });
    return cleanups == 1;
  }, 20000)) << "the daemon (pid " << pid << ") was not signalled";
  EXPECT_EQ(status()->state(), Status::STATE_REMOVED);
  EXPECT_NE(kill(pid, 0), 0) << "the daemon still runs";
}

}  // namespace
