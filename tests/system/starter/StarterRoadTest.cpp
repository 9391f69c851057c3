// The starter's setup road as a running program, as root with a product
// account and a job owner made for the test: the execution daemon and the
// scheduling daemon are peers in this process (the daemon on its unix
// stream socket hands the step over and records the starter's status
// reports; the scheduling daemon sends the executable). A serial step runs
// through the administrator prolog, the user environment prolog, the
// privilege check and the master task as its owner; refusals end the step
// with their messages. A running step ends by the daemon's orders (signals
// to the starter, orders on its command socket): its processes are gone,
// the epilog has run and the final status is reported.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "api/common/QueryParms.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "net/CvRouteDaemon.h"
#include "fwork/InboundTransAction.h"
#include "net/LocalHost.h"
#include "net/MachineQueue.h"
#include "net/OutboundTransAction.h"
#include "job/Credential.h"
#include "job/CvLimit.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Step.h"
#include "sdo/Context.h"
#include "sdo/Element.h"
#include "fwork/tests/MungeFixture.h"
#include "sdo/CvStream.h"
#include "tests/system/common/ExecutableServerIn.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/common/MasterTask.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/common/TestPeer.h"
#include "tests/system/starter/StepReportsIn.h"
#include "tests/system/starter/StepServerIn.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/ProcessTree.h"
#include "util/testing/TempDir.h"
#include "util/testing/TestAccount.h"

namespace {

// Accounts of this test process alone: the test cases may run in parallel
// processes, each making and removing its own.
const char* product_name() {
  static const std::string n = "cvrsp" + std::to_string(getpid());
  return n.c_str();
}
const char* owner_name() {
  static const std::string n = "cvrsj" + std::to_string(getpid());
  return n.c_str();
}

// What the peers saw, shared with their handlers.
struct Seen {
  std::mutex m;
  Job* job = nullptr;        // handed over on the step request
  std::vector<int> states;   // of the starter's status reports, in order
  std::vector<std::string> messages;
  int tasks_terminated = 0;  // UserTasksTerminatedTx received
  std::string executable;    // what the scheduling daemon sends
  int executable_requests = 0;
  int level = 0;               // the node's level the execution daemon sends
  int full_job_requests = 0;   // SendJobStepCmd to the scheduling daemon
};
Seen* seen = nullptr;

class SendJobStepIn : public StepServerIn {
 protected:
  int level() override {
    std::lock_guard<std::mutex> g(seen->m);
    return seen->level;
  }
  Job* step() override {
    std::lock_guard<std::mutex> g(seen->m);
    Job* j = seen->job;
    if (j) j->get_ref("test");
    return j;
  }
};

// The scheduling daemon hands a parallel step's full job (here the one
// job of the test).
class FullJobIn : public StepServerIn {
 protected:
  int sender() override { return CV_XactSchedd; }
  Job* step() override {
    std::lock_guard<std::mutex> g(seen->m);
    seen->full_job_requests++;
    Job* j = seen->job;
    if (j) j->get_ref("test");
    return j;
  }
};

class StatusIn : public StatusReportIn {
 protected:
  void report(int state, const std::string& text) override {
    std::lock_guard<std::mutex> g(seen->m);
    seen->states.push_back(state);
    seen->messages.push_back(text);
  }
};

// Counted before the answer: the test reads the count after the starter's
// end.
class TasksTerminatedIn : public TasksTerminatedReportIn {
 protected:
  void terminated() override {
    std::lock_guard<std::mutex> g(seen->m);
    seen->tasks_terminated++;
  }
};

class StartdPeer : public TestPeer<StartdPeer> {
 public:
  ~StartdPeer() override { stop(); }
  int start(const std::string& path) {
    initialize(0, nullptr);
    commandTable->initCmd(SendJobStepCmd, "SendJobStep", CommandDriver<SendJobStepIn>::run);
    commandTable->initCmd(JobStatusCmd, "JobStatus", CommandDriver<StatusIn>::run);
    commandTable->initCmd(UserTasksTerminatedTx, "UserTasksTerminated", CommandDriver<TasksTerminatedIn>::run);
    return openUnixListener(path.c_str());
  }
};

class SendExecutableIn : public ExecutableServerIn {
 protected:
  std::string executable() override {
    std::lock_guard<std::mutex> g(seen->m);
    seen->executable_requests++;
    return seen->executable;
  }
};

class ScheddPeer : public TestPeer<ScheddPeer> {
 public:
  ~ScheddPeer() override { stop(); }
  int start(int port) {
    initialize(0, nullptr);
    commandTable->initCmd(SendExecutableCmd, "SendExecutable", CommandDriver<SendExecutableIn>::run);
    commandTable->initCmd(SendJobStepCmd, "SendJobStep", CommandDriver<FullJobIn>::run);
    return openStreamListener(port, "127.0.0.1");
  }
};

// One order to the starter's command socket, as the execution daemon sends
// it: `fields` writes the record; with `acked` the int answered is read into
// `answer` (-1 when none came).
class OrderOut : public OutboundTransAction {
 public:
  OrderOut(int code, std::function<bool(CvStream&)> f, bool ack)
      : OutboundTransAction(code, SockStream), fields(std::move(f)), acked(ack) {
    sender = CV_XactStartd;
    receiver = CV_XactStarter;
  }
  void do_command() override {
    stream->encode();
    bool ok = fields(*stream) && stream->endofrecord(1);
    int a = -1;
    if (ok && acked && receive_ack(a)) answer = a;
    sent = ok;
    status = 1;
  }
  int reInit(int) override { return DEQUEUE; }
  std::function<bool(CvStream&)> fields;
  bool acked;
  bool sent = false;
  int answer = -1;
};

// One exchange with the starter on a unix socket: `fields` writes the
// request record, `read` (when given) reads the answer and says what it
// found (-1 when no answer came).
class ExchangeOut : public OutboundTransAction {
 public:
  ExchangeOut(int code, std::function<bool(CvStream&)> f, std::function<int(CvStream&)> r)
      : OutboundTransAction(code, SockStream), fields(std::move(f)), read(std::move(r)) {
    sender = CV_XactCommand;
    receiver = CV_XactStarter;
  }
  void do_command() override {
    stream->encode();
    bool ok = fields(*stream) && stream->endofrecord(1);
    if (ok && read) {
      stream->decode();
      answer = read(*stream);
    }
    status = 1;
  }
  int reInit(int) override { return DEQUEUE; }
  std::function<bool(CvStream&)> fields;
  std::function<int(CvStream&)> read;
  int answer = -1;
};

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

bool make_account(const char* name, Account& a, const std::string& home) {
  if (!make_test_account(name, home)) return false;
  const passwd* pw = getpwnam(name);
  if (!pw) return false;
  a.uid = pw->pw_uid;
  a.gid = pw->pw_gid;
  a.home = pw->pw_dir;
  return true;
}

class StarterRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    accounts_ok = make_account(product_name(), product, "/nonexistent") && make_account(owner_name(), owner, "/nonexistent");
  }
  static void TearDownTestSuite() {
    if (geteuid() != 0) return;
    for (const char* n : {product_name(), owner_name()}) remove_test_account(n);
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the road switches users: needs root";
    ASSERT_TRUE(accounts_ok) << "cannot make the test accounts";
    Thread::initialize();
    seen = &seen_;
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    chmod(dir.path().c_str(), 0755);
    mkdir(comm().c_str(), 0755);
    // Run directories are made there as the job's owner.
    mkdir(execute().c_str(), 0755);
    chmod(execute().c_str(), 01777);
    mkdir(iwd().c_str(), 0700);
    ASSERT_EQ(chown(iwd().c_str(), owner.uid, owner.gid), 0);
    schedd_port = free_port();
    ASSERT_GE(schedd.start(schedd_port), 0);
    ASSERT_EQ(startd.start(comm() + "/startd_unix_stream"), 0);
    // The starter runs as the product account: the communication directory
    // is its to write, the daemon's socket its to connect to.
    ASSERT_EQ(chown(comm().c_str(), product.uid, product.gid), 0);
    chmod((comm() + "/startd_unix_stream").c_str(), 0666);
    write_file(dir.file("job.sh"),
               "#!/bin/sh\nid -un\npwd\necho \"step=$CORVA_STEP_ID\"\necho \"from_prolog=$FROM_PROLOG\"\n");
    chmod(dir.file("job.sh").c_str(), 0755);
    seen_.executable = dir.file("job.sh");
    prolog("exit 0");
    user_prolog("echo env FROM_PROLOG=hello");
  }
  // The starter goes with everything it started, and so does what is left
  // of a job whose starter ended before it: every process of the job's
  // owner, an account of this test process alone.
  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << "starter log:\n" << starter_logs();
    kill_tree(pid);
    pid = -1;
    if (accounts_ok) kill_user_processes(owner.uid);
    unlink((std::string("/tmp/") + owner_name() + ".uprolog.who").c_str());
    // The peers' handlers use seen_ and its job.
    startd.stop();
    schedd.stop();
    if (seen_.job) seen_.job->rel_ref("test");
    seen = nullptr;
  }

  std::string comm() const { return dir.file("comm"); }
  std::string execute() const { return dir.file("execute"); }
  std::string iwd() const { return dir.file("home"); }
  std::string step_id() const { return "127.0.0.1.7.0"; }

  // The administrator prolog and the user environment prolog: each records
  // who ran it, then runs body.
  void prolog(const std::string& body) {
    write_file(dir.file("prolog.sh"), "#!/bin/sh\nid -un > " + (comm() + "/prolog.who") + "\n" + body + "\n");
    chmod(dir.file("prolog.sh").c_str(), 0755);
  }
  void user_prolog(const std::string& body) {
    write_file(dir.file("uprolog.sh"), "#!/bin/sh\nid -un > /tmp/" + std::string(owner_name()) + ".uprolog.who\n" +
                                           body + "\n");
    chmod(dir.file("uprolog.sh").c_str(), 0755);
  }
  void configure(const std::string& extra = "") {
    write_file(dir.file("Corva.cfg"),
               std::string("CorvaUserid = ") + product_name() + "\nCorvaConfig = " + dir.file("cluster.cfg") + "\n");
    write_file(dir.file("cluster.cfg"),
               "COMM = " + comm() + "\nEXECUTE = " + execute() + "\nSTARTER = " + CVR_STARTER_BIN +
                   "\nSTARTER_LOG = " + dir.file("starter.log") + "\nSTARTER_DEBUG = D_TRANSACTION D_FULLDEBUG\n" +
                   "SCHEDD_STREAM_PORT = " + std::to_string(schedd_port) + "\nJOB_PROLOG = " +
                   dir.file("prolog.sh") + "\nJOB_USER_PROLOG = " + dir.file("uprolog.sh") + "\n" + extra +
                   "[machine " + local_host_name().c_str() + "]\n[machine 127.0.0.1]\n");
    chmod(dir.file("starter.log").c_str(), 0644);
  }
  // The job of one serial step for this machine, owned by uid.
  void make_job(uid_t uid, gid_t gid, const char* user, const std::string& input = "/dev/null",
                const std::string& output = "out.txt", const char* umask_text = "----W--W-",
                const std::vector<int>& groups = {}) {
    Job* j = Job::createNew();
    j->get_ref("test");
    j->number(7);
    j->scheddHost(string("127.0.0.1"));
    j->id(string("127.0.0.1.7"));
    j->name(string("roadjob"));
    j->stepType(Job::BATCH);
    auto* cred = new Credential;
    cred->userName(string(user));
    cred->uid(uid);
    cred->gid(gid);
    Vector<int> list(0, 5);
    for (int g : groups) list.insert(g);
    cred->groups(list);
    j->credential(cred);
    Step* s = Step::createNew();
    s->id(string(step_id().c_str()));
    s->number(0);
    s->_umask = umask_text;  // 022 by default, as the submit side writes it
    s->setFlag(Step::FLAG_JOB_USER_EXITS_OK);
    StepVars& v = s->stepVars();
    v.initial_dir = iwd().c_str();
    v.input_file = input.c_str();
    v.output_file = output.c_str();
    v.error_file = "err.txt";
    v.shell = "/bin/sh";
    v.checkpoint(StepVars::CHECKPOINT_NO);
    auto* node = new Node;
    node->name(string("node0"));
    Machine* m = Machine::get_machine(local_host_name().c_str());
    node->addMachine(*dynamic_cast<CvMachine*>(m));
    Status st;
    st.state(Status::STATE_PENDING);
    s->machines().add(*dynamic_cast<CvMachine*>(m), &st);
    m->rel_ref("test");
    // The executable as the submit command names it: the path it had on the
    // submitting host.
    add_master_task(node, dir.file("job.sh"));
    s->addNode(node);
    j->addStep(s);
    std::lock_guard<std::mutex> g(seen_.m);
    seen_.job = j;
  }
  // The job of one parallel step of two nodes: this machine (task 0, and
  // the master task's instance on master_machine) and 127.0.0.1 (task 1).
  void make_parallel_job(const std::string& master_machine) {
    make_job(owner.uid, owner.gid, owner_name());
    std::lock_guard<std::mutex> g(seen_.m);
    Job::cursor_t c = nullptr;
    Step* s = seen_.job->getFirstJobStep(c);
    s->mode(Step::PARALLEL);
    TaskInstance* master = s->getNode(0)->task(0)->taskInstance(0);
    master->id(-1);
    master->machineName(string(master_machine.c_str()));
    auto add_task = [](Node* node, int id, const string& machine) {
      auto* t = new Task;
      t->name(string("tasks"));
      t->numTasks(1);
      auto* ti = new TaskInstance;
      ti->id(id);
      ti->machineName(machine);
      t->addTaskInstance(ti);
      node->addTask(t);
    };
    add_task(s->getNode(0), 0, local_host_name());
    auto* other = new Node;
    other->name(string("node1"));
    Machine* m = Machine::get_machine("127.0.0.1");
    other->addMachine(*dynamic_cast<CvMachine*>(m));
    Status st;
    st.state(Status::STATE_PENDING);
    s->machines().add(*dynamic_cast<CvMachine*>(m), &st);
    m->rel_ref("test");
    add_task(other, 1, string("127.0.0.1"));
    s->addNode(other);
  }
  std::string host_file() const { return execute() + "/" + step_id() + ".machinefile"; }
  std::string log_file() const { return dir.file("starter.log") + "." + std::to_string(pid); }
  // A job that shows its host file: the path, the lines, mode and owner.
  void host_file_job() {
    write_file(dir.file("job.sh"),
               "#!/bin/sh\necho \"hostfile=$CORVA_HOSTFILE\"\ncat \"$CORVA_HOSTFILE\"\n"
               "stat -c 'mode=%a owner=%U' \"$CORVA_HOSTFILE\"\n");
    chmod(dir.file("job.sh").c_str(), 0755);
  }
  void start() {
    pid = fork();
    if (pid == 0) {
      setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
      std::string sid = step_id();
      execl(CVR_STARTER_BIN, "Corva_starter", "-p", "231", "-s", sid.c_str(), "-c", comm().c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // The starter's exit code once it ends by itself, or -1. The whole road
  // under a sanitizer on a busy machine takes many times its usual second.
  int exit_code(int ms = 60000) {
    int st = 0;
    if (!wait_child(pid, &st, ms)) return -1;
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  std::string starter_logs() {
    std::string all;
    std::string cmd = "cat " + dir.file("starter.log") + "* 2>/dev/null";
    if (FILE* f = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
      pclose(f);
    }
    return all;
  }
  std::vector<int> states() {
    std::lock_guard<std::mutex> g(seen_.m);
    return seen_.states;
  }
  std::string all_messages() {
    std::lock_guard<std::mutex> g(seen_.m);
    std::string all;
    for (const std::string& m : seen_.messages) all += m;
    return all;
  }
  static bool contains(const std::vector<int>& v, int x) {
    for (int y : v)
      if (y == x) return true;
    return false;
  }

  // Forgets what the peers saw and what a step before left behind.
  void reset() {
    {
      std::lock_guard<std::mutex> g(seen_.m);
      seen_.states.clear();
      seen_.messages.clear();
      seen_.tasks_terminated = 0;
      if (seen_.job) seen_.job->rel_ref("test");
      seen_.job = nullptr;
    }
    std::string rm = "rm -rf " + execute() + "/" + step_id();
    ASSERT_EQ(system(rm.c_str()), 0);
    unlink((iwd() + "/job.pgid").c_str());
    unlink((comm() + "/epilog.ran").c_str());
    job_pgid = -1;
  }
  // A job that records its process group and sleeps; an administrator
  // epilog that records that it ran.
  void sleeping_job() {
    write_file(dir.file("job.sh"), "#!/bin/sh\ncut -d' ' -f5 /proc/$$/stat > " + iwd() + "/job.pgid.tmp\nmv " +
                                       iwd() + "/job.pgid.tmp " + iwd() + "/job.pgid\nsleep 300\n");
    chmod(dir.file("job.sh").c_str(), 0755);
    write_file(dir.file("epilog.sh"), "#!/bin/sh\necho ran > " + comm() + "/epilog.ran\n");
    chmod(dir.file("epilog.sh").c_str(), 0755);
    configure("JOB_EPILOG = " + dir.file("epilog.sh") + "\n");
    make_job(owner.uid, owner.gid, owner_name());
  }
  // Waits until the step's master task runs: its process group, or -1.
  int running_group() {
    bool up = eventually(
        [&] { return contains(states(), Status::STATE_RUNNING) && !read_file(iwd() + "/job.pgid").empty(); },
        60000);
    if (!up) return -1;
    job_pgid = atoi(read_file(iwd() + "/job.pgid").c_str());
    return job_pgid;
  }
  static bool group_gone(int pgid) {
    return eventually([&] { return kill(-pgid, 0) != 0 && errno == ESRCH; }, 30000);
  }
  // Starts a fresh step of the sleeping job and waits until it runs; pgid
  // is its process group.
  void run_sleeping_step(int& pgid) {
    ASSERT_NO_FATAL_FAILURE(reset());
    sleeping_job();
    start();
    pgid = running_group();
    ASSERT_GT(pgid, 1) << starter_logs();
  }
  // The starter has ended with 0 after reporting the step removed, and the
  // step's processes are gone.
  void expect_removed(int pgid) {
    EXPECT_EQ(exit_code(), 0) << starter_logs();
    EXPECT_EQ(final_state(), Status::STATE_REMOVED) << all_messages();
    EXPECT_TRUE(group_gone(pgid));
  }
  std::string command_socket() const { return comm() + "/." + std::to_string(pid) + "_startd_sun"; }
  // Sends one order to the starter's command socket: whether it went out;
  // the answer (with acked) in *answer.
  bool order(int code, std::function<bool(CvStream&)> fields, bool acked = false, int* answer = nullptr) {
    auto* q = new MachineQueue(command_socket().c_str(), SockStream);
    auto* t = new OrderOut(code, std::move(fields), acked);
    t->get_ref("test");
    q->enQueue(t);
    q->drainQueue(10000);
    bool sent = t->sent;
    if (answer) *answer = t->answer;
    t->rel_ref("test");
    q->shutdown();
    q->rel_ref();
    return sent;
  }
  std::string child_socket() const { return comm() + "/." + step_id() + "_child_sun"; }
  // One exchange on the unix socket at path: what `read` found, or -1.
  int exchange(const std::string& path, int code, std::function<bool(CvStream&)> fields,
               std::function<int(CvStream&)> read) {
    auto* q = new MachineQueue(path.c_str(), SockStream);
    auto* t = new ExchangeOut(code, std::move(fields), std::move(read));
    t->get_ref("test");
    q->enQueue(t);
    q->drainQueue(10000);
    int answer = t->answer;
    t->rel_ref("test");
    q->shutdown();
    q->rel_ref();
    return answer;
  }
  bool signal_order(int command, int kill_OK, int signal = 0, int signal_flag = 0) {
    std::string id = step_id();
    return order(SignalJobCmd, [=](CvStream& s) {
      int sig = signal, cmd = command, ok = kill_OK, flag = signal_flag;
      string sid(id.c_str());
      return s.route(sig) && s.route(sid) && s.route(cmd) && s.route(ok) && s.route(flag);
    });
  }
  bool limit_order(int limit_type, CvLimit::resource r, int64_t hard, int64_t soft) {
    return order(JobLimitCmd, [=](CvStream& s) {
      int type = limit_type;
      CvLimit limit(r);
      limit.set(hard, soft);
      Element* e = &limit;
      return s.route(type) && s.route(e);
    });
  }
  int final_state() {
    std::vector<int> got = states();
    return got.empty() ? -1 : got.back();
  }

  static Account product, owner;
  static bool accounts_ok;
  int job_pgid = -1;
  MungeDaemon munge;
  TempDir dir{"starterroad"};
  Seen seen_;
  StartdPeer startd;
  ScheddPeer schedd;
  int schedd_port = 0;
  pid_t pid = -1;
};

Account StarterRoad::product, StarterRoad::owner;
bool StarterRoad::accounts_ok = false;

TEST_F(StarterRoad, ASerialStepRunsAsItsOwner) {
  configure();
  make_job(owner.uid, owner.gid, owner_name());
  start();
  EXPECT_EQ(exit_code(), 0) << starter_logs();
  std::string out = read_file(iwd() + "/out.txt");
  EXPECT_NE(out.find(std::string(owner_name()) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(iwd() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("from_prolog=hello"), std::string::npos) << out;
  struct stat st;
  ASSERT_EQ(stat((iwd() + "/out.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, owner.uid);
  EXPECT_NE(read_file((comm() + "/prolog.who")).find(product_name()), std::string::npos) << read_file(comm() + "/prolog.who");
  EXPECT_NE(read_file(std::string("/tmp/") + owner_name() + ".uprolog.who").find(owner_name()), std::string::npos);
  std::string run_dir = execute() + "/" + step_id();
  ASSERT_EQ(stat(run_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, owner.uid);
  ASSERT_EQ(stat((run_dir + "/job.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0775u);
  EXPECT_EQ(st.st_uid, owner.uid);
  EXPECT_NE(stat((comm() + "/." + step_id() + "_child_sun").c_str(), &st), 0) << "the child socket is left behind";
  {
    std::lock_guard<std::mutex> g(seen_.m);
    EXPECT_EQ(seen_.executable_requests, 1);
    EXPECT_EQ(seen_.tasks_terminated, 1) << "the daemon hears that the user's tasks ended";
  }
  std::vector<int> got = states();
  EXPECT_TRUE(contains(got, Status::STATE_READY)) << got.size();
  EXPECT_TRUE(contains(got, Status::STATE_RUNNING)) << got.size();
  unlink((std::string("/tmp/") + owner_name() + ".uprolog.who").c_str());
}

TEST_F(StarterRoad, RefusedStepsEndWithTheirMessages) {
  struct Case {
    const char* name;
    bool root_job;
    std::string input;
    std::string output;
    std::string prolog_body;
    std::string message;
    const char* umask_text = "----W--W-";
    bool prolog_runs = true;
    // The credential's gid (-1: the owner's) and groups, as a forged job
    // that bypassed the scheduling daemon carries them.
    int gid = -1;
    std::vector<int> groups = {};
  };
  const std::string groups_refusal =
      std::string("The groups of the job cannot be verified on ") + local_host_name().c_str() + ": ";
  const std::string daemon_group = std::to_string(getgrnam("daemon")->gr_gid) + " (daemon)";
  const Case cases[] = {
      {"root's job", true, "/dev/null", "out.txt", "exit 0", "Cannot run a job for root, uid=0, gid=0."},
      {"missing stdin", false, "/nonexistent/in", "out.txt", "exit 0", "Cannot open stdin file."},
      {"output directory the owner cannot write", false, "/dev/null", dir.file("closed") + "/out.txt", "exit 0",
       "Cannot open stdout file."},
      {"prolog exits 3", false, "/dev/null", "out.txt", "exit 3",
       "The prolog program, " + dir.file("prolog.sh") + ", exited with an exit status of 3."},
      // Not run with the starter's own umask of 0: refused before any of
      // the step's programs.
      {"octal umask", false, "/dev/null", "out.txt", "exit 0",
       "Cannot set the umask of the step: \"022\" is not a umask text.", "022", false},
      {"no umask", false, "/dev/null", "out.txt", "exit 0",
       "Cannot set the umask of the step: \"\" is not a umask text.", "", false},
      {"gid 0", false, "/dev/null", "out.txt", "exit 0",
       groups_refusal + "the group 0 (root) is not a group of user " + owner_name() + ".", "----W--W-", true,
       0},
      {"supplementary group of another account", false, "/dev/null", "out.txt", "exit 0",
       groups_refusal + "the group " + daemon_group + " is not a group of user " + owner_name() + ".",
       "----W--W-", true, -1, {static_cast<int>(owner.gid), static_cast<int>(getgrnam("daemon")->gr_gid)}},
  };
  mkdir(dir.file("closed").c_str(), 0755);
  for (const Case& c : cases) {
    std::string user_prolog_ran = std::string("/tmp/") + owner_name() + ".uprolog.who";
    unlink(user_prolog_ran.c_str());
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(seen_.m);
      seen_.states.clear();
      seen_.messages.clear();
      if (seen_.job) seen_.job->rel_ref("test");
      seen_.job = nullptr;
    }
    unlink((comm() + "/prolog.who").c_str());
    unlink((iwd() + "/out.txt").c_str());
    // A run directory left by the case before (the execution daemon removes
    // it after a step).
    std::string rm = "rm -rf " + execute() + "/" + step_id();
    ASSERT_EQ(system(rm.c_str()), 0);
    prolog(c.prolog_body);
    configure();
    if (c.root_job)
      make_job(0, 0, "root", c.input, c.output);
    else
      make_job(owner.uid, c.gid < 0 ? owner.gid : static_cast<gid_t>(c.gid), owner_name(), c.input, c.output,
               c.umask_text, c.groups);
    start();
    EXPECT_EQ(exit_code(), 0) << starter_logs();
    EXPECT_NE(all_messages().find(c.message), std::string::npos) << all_messages() << starter_logs();
    struct stat st;
    EXPECT_NE(stat((iwd() + "/out.txt").c_str(), &st), 0) << "the master task ran";
    if (c.root_job || !c.prolog_runs) {
      EXPECT_NE(stat((comm() + "/prolog.who").c_str(), &st), 0) << "a prolog ran for a step that never runs";
    }
    if (c.gid >= 0 || !c.groups.empty()) {
      EXPECT_NE(stat(user_prolog_ran.c_str(), &st), 0) << "a program ran as the owner with foreign groups";
    }
  }
}

// The execution daemon's orders end a running step: by a signal to the
// starter or an order on its command socket. The step ends in the order's
// state with its message, its process group is gone, the daemon hears that
// the user's tasks ended, the epilog runs and the starter exits 0 after the
// final status. One test per order: each road takes seconds.
class StarterRoadOrder;
struct OrderCase {
  const char* name;
  int signal;  // sent to the starter; 0: the order below
  std::function<bool(StarterRoadOrder&)> order;
  int state;
  std::string message;
};
void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

class StarterRoadOrder : public StarterRoad, public ::testing::WithParamInterface<OrderCase> {
 public:
  static std::vector<OrderCase> cases();
};

std::vector<OrderCase> StarterRoadOrder::cases() {
  return {
      {"SIGINT", SIGINT, nullptr, Status::STATE_REMOVED, "Received remove order, step will be terminated."},
      {"SIGQUIT", SIGQUIT, nullptr, Status::STATE_REMOVED, "Received kill order, step will be terminated."},
      {"SIGTERM", SIGTERM, nullptr, Status::STATE_VACATED, "Received vacate order, step will be terminated."},
      {"SIGTSTP", SIGTSTP, nullptr, Status::STATE_VACATED, "Received vacate order, step will be terminated."},
      {"SIGUSR2", SIGUSR2, nullptr, Status::STATE_VACATED, "Received flush order, step will be terminated."},
      {"SIGHUP", SIGHUP, nullptr, Status::STATE_REJECTED,
       "Received reject order, step will be terminated. Starter::handleSighup: Job is assigned to starter."},
      {"KillJobOption2", 0, [](StarterRoadOrder& t) { return t.signal_order(KillJobCmd, 2); },
       Status::STATE_REMOVED, "Received remove order, step will be terminated."},
      {"KillJobOption3", 0, [](StarterRoadOrder& t) { return t.signal_order(KillJobCmd, 3); },
       Status::STATE_REMOVED, "Received kill order, step will be terminated."},
      {"VacateJob", 0, [](StarterRoadOrder& t) { return t.signal_order(VacateJobCmd, 0); },
       Status::STATE_VACATED, "Received vacate order, step will be terminated."},
      {"Signal15ToTheStep", 0,
       [](StarterRoadOrder& t) { return t.signal_order(SignalJobCmd, 0, SIGTERM, 1); },
       Status::STATE_COMPLETED, "terminated with a signal 15."},
      {"HardWallClockLimit", 0,
       [](StarterRoadOrder& t) { return t.limit_order(2, CvLimit::LIMIT_WALL_CLOCK, 60, 50); },
       Status::STATE_REMOVED, "Hard WALL_CLOCK limit exceeded. Soft limit 50, Hard limit 60"},
      {"SoftWallClockLimit", 0,
       [](StarterRoadOrder& t) { return t.limit_order(3, CvLimit::LIMIT_WALL_CLOCK, 60, 50); },
       Status::STATE_REMOVED, "Soft WALL_CLOCK limit exceeded. Soft limit 50, Hard limit 60"},
      {"CompleteJob", 0,
       [](StarterRoadOrder& t) { return t.order(CompleteJobCmd, [](CvStream&) { return true; }); },
       Status::STATE_COMPLETED, ""},
      {"RejectJob", 0,
       [](StarterRoadOrder& t) {
         int answer = -1;
         bool sent = t.order(
             RejectJobCmd,
             [](CvStream& s) {
               string text("The node refuses the step.");
               return s.route(text);
             },
             true, &answer);
         EXPECT_EQ(answer, 1) << "the reject order is acknowledged";
         return sent;
       },
       Status::STATE_REJECTED, "The node refuses the step."},
  };
}

TEST_P(StarterRoadOrder, EndsTheRunningStep) {
  const OrderCase& c = GetParam();
  int pgid = -1;
  ASSERT_NO_FATAL_FAILURE(run_sleeping_step(pgid));
  if (c.signal)
    ASSERT_EQ(kill(pid, c.signal), 0);
  else
    ASSERT_TRUE(c.order(*this));
  EXPECT_EQ(exit_code(), 0) << starter_logs();
  EXPECT_EQ(final_state(), c.state) << all_messages();
  EXPECT_NE(all_messages().find(c.message), std::string::npos) << all_messages();
  EXPECT_TRUE(group_gone(pgid)) << "the step's processes are left";
  EXPECT_EQ(read_file(comm() + "/epilog.ran"), "ran\n") << starter_logs();
  std::lock_guard<std::mutex> g(seen_.m);
  EXPECT_EQ(seen_.tasks_terminated, 1);
}

INSTANTIATE_TEST_SUITE_P(Orders, StarterRoadOrder, ::testing::ValuesIn(StarterRoadOrder::cases()),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                           return std::string(info.param.name);
                         });

// Suspend and resume stop and continue the step's processes; the step goes
// on until it is removed.
TEST_F(StarterRoad, SuspendAndResumeStopAndContinueTheStep) {
  int pgid = -1;
  ASSERT_NO_FATAL_FAILURE(run_sleeping_step(pgid));
  // The job's shell leads its group.
  auto proc_state = [&] {
    std::string st = read_file("/proc/" + std::to_string(pgid) + "/stat");
    size_t close = st.rfind(')');
    return close == std::string::npos || close + 2 >= st.size() ? '?' : st[close + 2];
  };
  ASSERT_EQ(kill(pid, SIGUSR1), 0);
  EXPECT_TRUE(eventually([&] { return proc_state() == 'T'; }, 30000)) << proc_state() << starter_logs();
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_TRUE(eventually([&] { return proc_state() != 'T'; }, 30000)) << starter_logs();
  ASSERT_EQ(kill(pid, SIGINT), 0);
  expect_removed(pgid);
}

// Only root or the product account may order the step's end: the order of
// anyone else is refused and the step goes on.
TEST_F(StarterRoad, OrdersFromOthersAreRefused) {
  int pgid = -1;
  ASSERT_NO_FATAL_FAILURE(run_sleeping_step(pgid));
  chmod(command_socket().c_str(), 0666);
  ASSERT_TRUE(on_thread_as<bool>(owner.uid, owner.gid, false, [&] {
    signal_order(KillJobCmd, 2);
    return true;
  }));
  EXPECT_TRUE(file_has(dir.file("starter.log") + "." + std::to_string(pid),
                       "Refusing transaction 219 from uid " + std::to_string(owner.uid), 30000))
      << starter_logs();
  EXPECT_EQ(kill(-pgid, 0), 0) << "the step was ended by a refused order";
  EXPECT_NE(final_state(), Status::STATE_REMOVED);
  ASSERT_TRUE(signal_order(KillJobCmd, 2));
  expect_removed(pgid);
}

// Preempt and resume are reported to the daemon; a moved scheduling daemon
// is acknowledged; a kill order with an unknown option does nothing; the
// step runs on until it is removed.
TEST_F(StarterRoad, PreemptResumeAndSpoolMoveKeepTheStepRunning) {
  int pgid = -1;
  ASSERT_NO_FATAL_FAILURE(run_sleeping_step(pgid));
  auto reported = [&](int state) { return eventually([&] { return final_state() == state; }, 30000); };
  ASSERT_TRUE(order(JobPreemptCmd, [](CvStream& s) {
    int adapters = 1;
    return s.route(adapters);
  }));
  EXPECT_TRUE(reported(Status::STATE_PREEMPTED)) << starter_logs();
  ASSERT_TRUE(order(JobResumeCmd, [](CvStream&) { return true; }));
  EXPECT_TRUE(reported(Status::STATE_RUNNING)) << starter_logs();
  int answer = -1;
  ASSERT_TRUE(order(
      MoveSpoolJobsCmd,
      [](CvStream& s) {
        string host("127.0.0.2");
        return s.route(host);
      },
      true, &answer));
  EXPECT_EQ(answer, 1);
  // A kill order with an unknown kill option orders nothing; the ping after
  // it is served once it has been handled.
  ASSERT_TRUE(signal_order(KillJobCmd, 4));
  answer = -1;
  ASSERT_TRUE(order(PingCmd, [](CvStream&) { return true; }, true, &answer));
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(final_state(), Status::STATE_RUNNING);
  EXPECT_EQ(kill(-pgid, 0), 0) << "the step ended";
  ASSERT_EQ(kill(pid, SIGINT), 0);
  expect_removed(pgid);
}

// The starter's other commands on a running step, each with what it answers
// and logs; truncated and out-of-range requests are answered nothing and
// change nothing. The environment is the daemon's to ask for: on its command
// socket, from root or the product account.
TEST_F(StarterRoad, StarterCommandsAnswerAndRefuseTruncatedRequests) {
  int pgid = -1;
  ASSERT_NO_FATAL_FAILURE(run_sleeping_step(pgid));
  const std::string sid = step_id();
  const std::string log = dir.file("starter.log") + "." + std::to_string(pid);
  auto no_fields = [](CvStream&) { return true; };
  auto ints = [](std::vector<int> v) {
    return [v](CvStream& s) {
      for (int x : v) {
        int y = x;
        if (!s.route(y)) return false;
      }
      return true;
    };
  };
  auto int_answer = [](CvStream& s) {
    int a = -1;
    return s.route(a) ? a : -1;
  };
  // 31: the job, then the ending integer 9.
  auto query_parms = [](CvStream& s) {
    auto* q = new QueryParms(CMD_FROM_USER);
    q->get_ref("test");
    Element* e = q;
    bool ok = s.route(e);
    q->rel_ref("test");
    return ok;
  };
  auto job_then_end = [sid](CvStream& s) {
    Element* e = nullptr;
    if (!Element::route_decode(s, e) || !e) return -1;
    Job* j = dynamic_cast<Job*>(e);
    Job::cursor_t c = nullptr;
    Step* st = j ? j->getFirstJobStep(c) : nullptr;
    bool ours = st && std::string(st->id().c_str()) == sid;
    release_element(e);
    Element* end = nullptr;
    if (!ours || !Element::route_decode(s, end) || !end) return -2;
    int v = -1;
    end->to_int(v);
    release_element(end);
    return v;
  };
  // 151: the block id and the job name, then our acknowledgement.
  auto block_and_name = [sid](CvStream& s) {
    string block, name;
    if (!s.route(block) || !s.route(name) || !s.skiprecord()) return -1;
    s.encode();
    int ack = 1;
    if (!s.route(ack) || !s.endofrecord(1)) return -1;
    return std::string(name.c_str()) == sid ? 1 : 0;
  };
  // 242: the owner's name and the environment array.
  auto user_and_env = [](CvStream& s) {
    string user;
    int count = -1;
    if (!s.route(user) || !s.route(count) || count < 0) return -1;
    for (int i = 0; i < count; ++i) {
      string entry;
      if (!s.route(entry)) return -1;
    }
    return std::string(user.c_str()) == owner_name() ? 1 : 0;
  };
  struct Case {
    const char* name;
    int code;
    std::function<bool(CvStream&)> fields;
    std::function<int(CvStream&)> read;
    int answer;        // -1: none
    const char* line;  // in the starter's log
  };
  const Case cases[] = {
      {"QueryJob", QueryJobsCmd, query_parms, job_then_end, 9, "Received QUERY JOB command."},
      {"QueryJobTruncated", QueryJobsCmd, no_fields, int_answer, -1, "Cannot receive query parms"},
      {"TaskPidsNone", TaskInstancePidsUpdateCmd, ints({0}), int_answer, 1, nullptr},
      {"TaskPidsNegative", TaskInstancePidsUpdateCmd, ints({-1}), int_answer, -1,
       "Refusing -1 task instance pids from pmd"},
      {"TaskPidsBeyondTheStep", TaskInstancePidsUpdateCmd, ints({100000, 1, 2}), int_answer, -1,
       "Refusing 100000 task instance pids from pmd"},
      {"TaskPidsTruncated", TaskInstancePidsUpdateCmd, no_fields, int_answer, -1,
       "Could not receive process id from pmd"},
      {"TaskStatus", SendTaskStatusCmd, ints({0, 0, 0}), nullptr, -1, "Received MPICH SEND TASK STATUS command."},
      {"TaskStatusTruncated", SendTaskStatusCmd, ints({0}), nullptr, -1, "Cannot receive Task Exit code"},
      {"RgJobInfo", RgJobInfoCmd, no_fields, block_and_name, 1, "Ridgeline Job Name"},
      {"UserEnv", QueryUserEnvCmd, no_fields, user_and_env, 1, "Received transaction for step"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange(command_socket(), c.code, c.fields, c.read), c.answer) << starter_logs();
    if (c.line) {
      EXPECT_TRUE(file_has(log, c.line, 30000)) << starter_logs();
    }
    // The next request is served, and the step runs on.
    int answer = -1;
    ASSERT_TRUE(order(PingCmd, no_fields, true, &answer));
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(kill(-pgid, 0), 0) << "the step ended";
  }
  EXPECT_EQ(final_state(), Status::STATE_RUNNING);

  // The environment is refused to the owner on the command socket and to
  // root on the step's child socket.
  chmod(command_socket().c_str(), 0666);
  EXPECT_EQ(on_thread_as<int>(owner.uid, owner.gid, -2,
                              [&] { return exchange(command_socket(), QueryUserEnvCmd, no_fields, user_and_env); }),
            -1);
  EXPECT_TRUE(file_has(log, "Refusing transaction 242 from uid " + std::to_string(owner.uid), 30000));
  EXPECT_EQ(exchange(child_socket(), QueryUserEnvCmd, no_fields, user_and_env), -1);
  EXPECT_TRUE(file_has(log, "Refusing transaction 242: the execution daemon's orders come on its command socket",
                       30000))
      << starter_logs();
  // A signal order for another step is not obeyed.
  ASSERT_TRUE(order(SignalJobCmd, [](CvStream& s) {
    int sig = SIGKILL, cmd = SignalJobCmd, ok = 2, flag = 0;
    string other("127.0.0.1.8.0");
    return s.route(sig) && s.route(other) && s.route(cmd) && s.route(ok) && s.route(flag);
  }));
  EXPECT_TRUE(file_has(log, "Ignoring the signal order for step 127.0.0.1.8.0", 30000)) << starter_logs();
  EXPECT_EQ(kill(-pgid, 0), 0) << "the step was signalled for another step";

  // 188: the block failed to boot, so the step is rejected.
  EXPECT_EQ(exchange(command_socket(), RgJobErrorCmd, no_fields, block_and_name), 1);
  EXPECT_TRUE(file_has(log, "Ridgeline Step " + sid + " is rejected because block  failed to boot.", 30000))
      << starter_logs();
  EXPECT_TRUE(eventually([&] { return final_state() == Status::STATE_REJECTED; }, 30000)) << all_messages();
  EXPECT_TRUE(group_gone(pgid));
}

// A parallel step whose master task is on this node: the full job comes
// from the scheduling daemon, the host file lists the step's machines, and
// the set-up ends in READY without the master task. The start order is
// refused while the step is not READY; once it is, the order starts the
// master task, the step completes and the host file goes.
TEST_F(StarterRoad, AParallelStepIsReadyAndRunsItsMasterTaskOnTheStartOrder) {
  const std::string release = comm() + "/prolog.release";
  prolog("i=0\nwhile [ ! -e " + release + " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done");
  host_file_job();
  configure();
  make_parallel_job(local_host_name().c_str());
  start();
  ASSERT_TRUE(eventually([&] { return !read_file(comm() + "/prolog.who").empty(); }, 60000)) << starter_logs();
  ASSERT_TRUE(order(InitiateExecCmd, [](CvStream&) { return true; }));
  EXPECT_TRUE(file_has(log_file(), "Ignoring request to start executable because step is not in a READY state (state = ",
                       30000))
      << starter_logs();
  write_file(release, "go\n");
  ASSERT_TRUE(eventually([&] { return contains(states(), Status::STATE_READY); }, 60000)) << starter_logs();
  EXPECT_FALSE(contains(states(), Status::STATE_RUNNING) || contains(states(), Status::STATE_SOME_RUNNING))
      << "the master task ran before the start order";
  struct stat st;
  ASSERT_EQ(stat(host_file().c_str(), &st), 0) << starter_logs();
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, product.uid) << "the host file is not the product account's";
  EXPECT_EQ(read_file(host_file()), std::string(local_host_name().c_str()) + "\n127.0.0.1\n");
  {
    std::lock_guard<std::mutex> g(seen_.m);
    EXPECT_EQ(seen_.full_job_requests, 1);
  }
  ASSERT_TRUE(order(InitiateExecCmd, [](CvStream&) { return true; }));
  EXPECT_EQ(exit_code(), 0) << starter_logs();
  // The master task runs; the other tasks wait for the step's launcher.
  EXPECT_TRUE(contains(states(), Status::STATE_SOME_RUNNING));
  EXPECT_EQ(final_state(), Status::STATE_COMPLETED) << all_messages();
  std::string out = read_file(iwd() + "/out.txt");
  EXPECT_NE(out.find("hostfile=" + host_file() + "\n" + local_host_name().c_str() + "\n127.0.0.1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(std::string("mode=644 owner=") + product_name()), std::string::npos) << out;
  EXPECT_NE(stat(host_file().c_str(), &st), 0) << "the host file is left behind";
  EXPECT_NE(starter_logs().find("Launching PARALLEL job manager"), std::string::npos);
  std::lock_guard<std::mutex> g(seen_.m);
  EXPECT_EQ(seen_.tasks_terminated, 1);
}

// A node below the top of the tree without the master task uses the job
// as it came and stays READY: a start order that reaches it starts
// nothing, and the step ends by the daemon's order.
TEST_F(StarterRoad, AParallelStepWithoutItsMasterTaskHereStaysReady) {
  configure();
  make_parallel_job("127.0.0.1");
  {
    std::lock_guard<std::mutex> g(seen_.m);
    seen_.level = 1;
  }
  start();
  ASSERT_TRUE(eventually([&] { return contains(states(), Status::STATE_READY); }, 60000)) << starter_logs();
  ASSERT_TRUE(order(InitiateExecCmd, [](CvStream&) { return true; }));
  EXPECT_TRUE(file_has(log_file(),
                       "Ignoring request to start executable because the master task does not run on this node.", 30000))
      << starter_logs();
  EXPECT_EQ(final_state(), Status::STATE_READY);
  {
    std::lock_guard<std::mutex> g(seen_.m);
    EXPECT_EQ(seen_.full_job_requests, 0) << "a node below the top fetched the full job";
  }
  ASSERT_EQ(kill(pid, SIGINT), 0);
  EXPECT_EQ(exit_code(), 0) << starter_logs();
  EXPECT_EQ(final_state(), Status::STATE_REMOVED) << all_messages();
  struct stat st;
  EXPECT_NE(stat(host_file().c_str(), &st), 0) << "the host file is left behind";
}

}  // namespace
