// The starter as a running program: its command-line checks and exit codes,
// its private log, the fetch of its step (-s) and the prestarted road, with
// the execution daemon played by a peer in this process on the daemon's
// unix stream socket and orders sent to the starter's command socket.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvNetProcess.h"
#include "net/CvRouteDaemon.h"
#include "fwork/InboundTransAction.h"
#include "net/MachineQueue.h"
#include "net/OutboundTransAction.h"
#include "job/tests/JobTestSupport.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/common/TestPeer.h"
#include "tests/system/starter/StepServerIn.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/TempDir.h"

namespace {



// What the execution daemon was told, shared with its handlers.
struct Seen {
  std::mutex m;
  std::vector<int> available_pids;
  std::string requested_step;
  int requester_pid = 0;
  int final_ack = 0;
  int answer = 1;  // the acknowledgement of a step request
  int mode = Step::SERIAL;  // of the step handed out
  std::string step_id;      // of the step handed out; empty: as made
};
Seen* seen = nullptr;

class AvailableIn : public InboundTransAction {
 public:
  void do_command() override {
    stream->decode();
    int pid = 0;
    status = stream->route(pid) && stream->skiprecord();
    std::lock_guard<std::mutex> g(seen->m);
    if (status) seen->available_pids.push_back(pid);
  }
};

// A job of one plain serial step (no checkpoint, restart or co-scheduling),
// which the starter takes and holds in its prolog (the configuration's
// hold_prolog.sh, which ends with the starter or its terminating signal).
// mode: the step's parallel mode.
Job* held_job(int mode = Step::SERIAL) {
  Job* j = jobtest::make_job(1, 1, 1);
  Job::cursor_t c = nullptr;
  Step* s = j->getFirstJobStep(c);
  s->mode(static_cast<Step::parallel_mode>(mode));
  s->getStepVars().clearFlag(STEPVARS_FLAG_RESTART | STEPVARS_FLAG_COSCHEDULE | STEPVARS_FLAG_HALCYON_JOB);
  return j;
}

// The daemon's side of SendJobStepCmd: the step id and the pid, the ack,
// then the level and a job holding only the requested step.
class SendJobStepIn : public StepServerIn {
 protected:
  int request(const string& id, int pid) override {
    std::lock_guard<std::mutex> g(seen->m);
    seen->requested_step = id.c_str();
    seen->requester_pid = pid;
    return seen->answer;
  }
  Job* step() override {
    std::lock_guard<std::mutex> g(seen->m);
    Job* j = held_job(seen->mode);
    if (!seen->step_id.empty()) {
      Job::cursor_t c = nullptr;
      j->getFirstJobStep(c)->_id = seen->step_id.c_str();
    }
    j->get_ref("test");
    return j;
  }
  void finalAck(int ack) override {
    std::lock_guard<std::mutex> g(seen->m);
    seen->final_ack = ack;
  }
};

class StartdPeer : public TestPeer<StartdPeer> {
 public:
  ~StartdPeer() override { stop(); }
  int start(const std::string& path) {
    initialize(0, nullptr);
    commandTable->initCmd(AvailableStarterCmd, "AvailableStarter", CommandDriver<AvailableIn>::run);
    commandTable->initCmd(SendJobStepCmd, "SendJobStep", CommandDriver<SendJobStepIn>::run);
    return openUnixListener(path.c_str());
  }
};

// One order to the starter's command socket; `answer` is the int it read
// back (or -1 when none came).
class OrderOut : public OutboundTransAction {
 public:
  OrderOut(int code, Job* j = nullptr) : OutboundTransAction(code, SockStream), job(j) {
    sender = CV_XactStartd;
    receiver = CV_XactStarter;
  }
  void do_command() override {
    stream->encode();
    bool ok;
    if (job) {
      int level = 2;
      Element* e = job;
      stream->routeFlag(routeFlag());
      ok = stream->route(level) && stream->route(e) && stream->endofrecord(1);
    } else {
      ok = stream->endofrecord(1);
    }
    int ack = -1;
    if (ok && receive_ack(ack)) answer = ack;
    status = 1;
  }
  int reInit(int) override { return DEQUEUE; }
  Job* job;
  int answer = -1;
};

class StarterProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    seen = &seen_;
    mkdir(comm().c_str(), 0700);
    mkdir(dir.file("mail").c_str(), 0700);
    write_file(dir.file("Corva.cfg"), "CorvaUserid = root\nCorvaConfig = " + dir.file("cluster.cfg") + "\n");
    write_file(dir.file("hold_prolog.sh"), "#!/bin/sh\nwhile kill -0 $PPID 2>/dev/null; do sleep 1; done\n");
    chmod(dir.file("hold_prolog.sh").c_str(), 0755);
    write_file(dir.file("cluster.cfg"),
               "COMM = " + comm() + "\nSTARTER_LOG = " + dir.file("starter.log") +
                   "\nSTARTER_DEBUG = D_TRANSACTION D_FULLDEBUG\nPOLLING_FREQUENCY = 1\n" +
                   "JOB_PROLOG = " + dir.file("hold_prolog.sh") + "\n" +
                   "MAIL =\nMAIL_SPOOL = " +
                   dir.file("mail") + "\nCORVA_ADMIN = root\n" +
                   // The machines the test job's step runs on.
                   "[machine m0]\n[machine m1]\n");
  }
  void TearDown() override {
    if (HasFailure() && pid > 0) ADD_FAILURE() << "starter log:\n" << read_file(log());
    if (pid > 0) {
      kill(pid, SIGKILL);
      wait_child(pid, nullptr, 10000);
    }
    // The peer's handlers use seen_.
    startd.stop();
    seen = nullptr;
  }
  std::string comm() const { return dir.file("comm"); }
  std::string log() const { return dir.file("starter.log") + "." + std::to_string(pid); }
  std::string command_socket() const { return comm() + "/." + std::to_string(pid) + "_startd_sun"; }

  // err_file: where the starter's standard error goes (empty: inherited).
  pid_t spawn(const std::vector<std::string>& args, const std::string& err_file = "") {
    pid_t child = fork();
    if (child == 0) {
      if (!err_file.empty() && !freopen(err_file.c_str(), "a", stderr)) _exit(126);
      setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>("Corva_starter"));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(CVR_STARTER_BIN, argv.data());
      _exit(127);
    }
    return child;
  }
  void start(const std::vector<std::string>& args) { pid = spawn(args); }
  // The exit status of the starter, or -1 when it did not end in time.
  int status_of(pid_t p, int ms = 30000) {
    int st = 0;
    if (!wait_child(p, &st, ms)) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  int stop_with(int sig) {
    kill(pid, sig);
    int rc = status_of(pid);
    if (rc >= 0) pid = -1;
    return rc;
  }
  // A short ms where the starter has ended: it wrote its log before.
  bool log_has(const std::string& text, int ms = 30000) { return file_has(log(), text, ms); }
  // Whether the daemon peer heard a prestarter announce itself.
  bool announced() {
    return eventually(
        [&] {
          std::lock_guard<std::mutex> g(seen_.m);
          return !seen_.available_pids.empty();
        },
        30000);
  }
  // Sends one order to the starter's command socket; the int answered.
  int order(int code, Job* j = nullptr) {
    auto* q = new MachineQueue(command_socket().c_str(), SockStream);
    auto* t = new OrderOut(code, j);
    t->get_ref("test");
    q->enQueue(t);
    q->drainQueue(10000);
    int answer = t->answer;
    t->rel_ref("test");
    q->shutdown();
    q->rel_ref();
    return answer;
  }

  TempDir dir{"startersys"};
  Seen seen_;
  StartdPeer startd;
  pid_t pid = -1;
};

struct ExitCase {
  std::vector<std::string> args;
  int code;
  const char* line;  // in the private log; null: none to look for
};

TEST_F(StarterProgram, CommandLineChecksEndWithTheirExitCodes) {
  const ExitCase cases[] = {
      {{}, 2, "Startd protocol version was not passed. Exiting"},
      {{"-p", "abc"}, 3, "Non-numeric startd protocol version\"abc\" was passed. Exiting"},
      {{"-p", "230"},
       4,
       "Startd protocol version \"230\" does not match starter protocol version \"231\". Exiting"},
      {{"-pp", "231"}, 5, nullptr},
      {{"-p", "231", "-x"}, 5, nullptr},
      {{"-v"}, 1, nullptr},
  };
  for (const ExitCase& c : cases) {
    pid = spawn(c.args);
    EXPECT_EQ(status_of(pid), c.code) << c.args.size();
    if (c.line) {
      EXPECT_TRUE(log_has(c.line, 100)) << c.line;
    }
    pid = -1;
  }
}

TEST_F(StarterProgram, AWrongCommDirectoryMailsTheAdministratorsAndExits9) {
  // Differing by a trailing '/' is differing.
  start({"-p", "231", "-c", comm() + "/"});
  EXPECT_EQ(status_of(pid), 9);
  EXPECT_TRUE(log_has("Starter exiting", 100));
  std::string mail;
  ASSERT_TRUE(eventually([&] {
    FILE* ls = popen(("cat " + dir.file("mail") + "/mail.* 2>/dev/null").c_str(), "r");
    char buf[4096];
    mail.clear();
    while (ls && fgets(buf, sizeof buf, ls)) mail += buf;
    if (ls) pclose(ls);
    return !mail.empty();
  }));
  EXPECT_NE(mail.find("Subject: Corvane Problem"), std::string::npos);
  EXPECT_NE(mail.find("specified by the \"COMM\" keyword"), std::string::npos);
  pid = -1;
}

TEST_F(StarterProgram, AStarterForAStepFetchesItWithSendJobStep) {
  ASSERT_EQ(startd.start(comm() + "/startd_unix_stream"), 0);
  start({"-p", "231", "-s", "h1.42.0", "-c", comm()});
  ASSERT_TRUE(log_has("h1.42.0 Prolog program, " + dir.file("hold_prolog.sh") + ", started"));
  // The starter logs the step before the peer has read its last answer.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> g(seen_.m);
    return seen_.final_ack == 1;
  }));
  {
    std::lock_guard<std::mutex> g(seen_.m);
    EXPECT_EQ(seen_.requested_step, "h1.42.0");
    EXPECT_EQ(seen_.requester_pid, pid);
  }
  // The command socket is the daemon's alone.
  struct stat st;
  ASSERT_EQ(stat(command_socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

// A step of a parallel mode that no manager of the starter runs is
// rejected, its message naming the mode, and the starter ends with it: it
// is never held.
TEST_F(StarterProgram, AStepOfAModeWithoutAManagerIsRejectedNamingTheMode) {
  ASSERT_EQ(startd.start(comm() + "/startd_unix_stream"), 0);
  const struct {
    int mode;
    const char* name;
  } cases[] = {{Step::PVM, "PVM"}, {Step::NQS, "NQS"}, {Step::MPICH, "MPICH"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(seen_.m);
      seen_.mode = c.mode;
    }
    start({"-p", "231", "-s", "h1.42.0", "-c", comm()});
    EXPECT_TRUE(log_has(std::string("h1.42.0 Corva_starter: The job step h1.42.0 has parallel mode ") + c.name +
                        ", which this starter cannot run."));
    EXPECT_EQ(status_of(pid), 0);
    std::string text = read_file(log());
    EXPECT_EQ(text.find("no job manager"), std::string::npos) << text;
    EXPECT_EQ(text.find("Prolog program"), std::string::npos) << text;
    pid = -1;
  }
}

// The step id names files (the host file, the sshd's pid file, the child
// socket): one that would leave their directory ends the starter before
// any manager is made, whether it came on the command line or with the
// step.
TEST_F(StarterProgram, AStepIdThatWouldLeaveItsDirectoryExits6) {
  ASSERT_EQ(startd.start(comm() + "/startd_unix_stream"), 0);
  const struct {
    const char* name;
    const char* argument;
    const char* handed_out;  // the step id of the step handed out
  } cases[] = {
      {"on the command line", "../h1.42.0", "h1.42.0"},
      {"with the step", "h1.42.0", "h1.42/../../0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(seen_.m);
      seen_.step_id = c.handed_out;
    }
    start({"-p", "231", "-s", c.argument, "-c", comm()});
    EXPECT_EQ(status_of(pid), 6);
    EXPECT_TRUE(log_has("Step id of received Job is not valid. Exiting", 100));
    std::string text = read_file(log());
    EXPECT_EQ(text.find("Prolog program"), std::string::npos) << text;
    EXPECT_EQ(text.find("Launching"), std::string::npos) << text;
    pid = -1;
  }
}

TEST_F(StarterProgram, AStepRequestAnsweredZeroExits7) {
  seen_.answer = 0;
  ASSERT_EQ(startd.start(comm() + "/startd_unix_stream"), 0);
  start({"-p", "231", "-s", "h1.42.0"});
  EXPECT_EQ(status_of(pid), 7);
  EXPECT_TRUE(log_has("Cannot receive job data from Startd. Exiting", 100));
  pid = -1;
}

TEST_F(StarterProgram, APrestarterAnnouncesItselfAnswersPingAndTakesItsStep) {
  ASSERT_EQ(startd.start(comm() + "/startd_unix_stream"), 0);
  start({"-p", "231"});
  ASSERT_TRUE(announced());
  {
    std::lock_guard<std::mutex> g(seen_.m);
    EXPECT_EQ(seen_.available_pids.front(), pid);
  }
  EXPECT_EQ(order(PingCmd), 1);
  // Three bytes and a closed connection: the next one is served.
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, command_socket().c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
  }
  EXPECT_EQ(order(PingCmd), 1);
  // An order the starter has no handler for ends that connection only.
  EXPECT_EQ(order(QueryMachinesCmd), -1);
  Job* j = held_job();
  j->get_ref("test");
  EXPECT_EQ(order(JobStepCmd, j), 1);
  EXPECT_TRUE(log_has("h1.42.0 Prolog program, " + dir.file("hold_prolog.sh") + ", started"));
  // The same job again is answered; another job is refused without one.
  EXPECT_EQ(order(JobStepCmd, j), 1);
  j->id(string("h1.43"));
  EXPECT_EQ(order(JobStepCmd, j), -1);
  EXPECT_TRUE(log_has("while processing another job step h1.42"));
  j->rel_ref("test");
  EXPECT_EQ(order(PingCmd), 1);
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

TEST_F(StarterProgram, DaemonOrdersFromAnyoneElseAreRefused) {
  ASSERT_EQ(startd.start(comm() + "/startd_unix_stream"), 0);
  start({"-p", "231"});
  ASSERT_TRUE(announced());
  // A user other than root or the product account: the kernel tells the
  // starter who connected.
  chmod(dir.path().c_str(), 0755);
  chmod(comm().c_str(), 0755);
  chmod(command_socket().c_str(), 0666);
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  EXPECT_EQ(on_thread_as<int>(nobody->pw_uid, nobody->pw_gid, 0, [&] { return order(PingCmd); }), -1);
  EXPECT_TRUE(log_has("Refusing transaction 75 from uid"));
  EXPECT_EQ(order(PingCmd), 1);
  EXPECT_EQ(stop_with(SIGTERM), 0);
}

TEST_F(StarterProgram, EarlySignalsEndAPrestarter) {
  ASSERT_EQ(startd.start(comm() + "/startd_unix_stream"), 0);
  start({"-p", "231"});
  ASSERT_TRUE(log_has("STARTER starting up"));
  ASSERT_TRUE(eventually([&] { return access(command_socket().c_str(), F_OK) == 0; }, 30000));
  std::string private_log = log();
  EXPECT_EQ(stop_with(SIGTSTP), 10);
  EXPECT_EQ(read_file(private_log).find("STARTER exiting"), std::string::npos);

  start({"-p", "231"});
  ASSERT_TRUE(log_has("STARTER starting up"));
  ASSERT_TRUE(eventually([&] { return access(command_socket().c_str(), F_OK) == 0; }, 30000));
  private_log = log();
  EXPECT_EQ(stop_with(SIGTERM), 0);
  EXPECT_NE(access(private_log.c_str(), F_OK), 0);
}

TEST_F(StarterProgram, AnAnnouncementNobodyTakesExits8) {
  start({"-p", "231"});
  EXPECT_EQ(status_of(pid, 30000), 8);
  EXPECT_TRUE(log_has("Cannot send starter available to Startd. Exiting", 100));
  pid = -1;
}

// Gone or a zombie nobody has reaped yet.
bool ended(pid_t p) {
  std::string st = read_file("/proc/" + std::to_string(p) + "/stat");
  size_t close_paren = st.rfind(')');
  return st.empty() ||
         (close_paren != std::string::npos && st.size() > close_paren + 2 && st[close_paren + 2] == 'Z');
}

TEST_F(StarterProgram, AnOrphanedPrestarterExits) {
  ASSERT_EQ(startd.start(comm() + "/startd_unix_stream"), 0);
  // Without a log file the starter writes to its standard error, which
  // outlives the starter (its private log is removed when it leaves).
  write_file(dir.file("cluster.cfg"), "COMM = " + comm() + "\nPOLLING_FREQUENCY = 1\n");
  std::string err = dir.file("orphan.err");
  // The starter's parent ends at once: the starter is handed to init.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ScopedChild middle(fork());
  if (middle.get() == 0) {
    pid_t p = spawn({"-p", "231"}, err);
    ssize_t n = write(fds[1], &p, sizeof p);
    _exit(n == sizeof p ? 0 : 1);
  }
  close(fds[1]);
  pid_t orphan = -1;
  ASSERT_EQ(read(fds[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  close(fds[0]);
  EXPECT_EQ(middle.exit_code(30000), 0);
  // It checks its parent once a second.
  bool gone = eventually([&] { return ended(orphan); }, 30000);
  if (!gone) kill(orphan, SIGKILL);
  EXPECT_TRUE(gone);
  EXPECT_TRUE(file_has(err, "2539-452 Corva_starter is orphaned! Exiting...", 100)) << read_file(err);
}

}  // namespace
