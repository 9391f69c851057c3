// The starter's child processes: display names, the PWD check, the user
// environment prolog's output (parsed line by line through the real pipe
// watcher, with its buffer limits), the prolog's end reaching the job
// manager exactly once whatever the order of exit and end of output, the
// exec-failure report of a child, and signals preceded by SIGCONT.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "api/common/cvsetpenv.h"
#include "job/TaskInstance.h"
#include "job/tests/JobTestSupport.h"
#include "Environment.h"
#include "JobMgr.h"
#include "LockedDispatch.h"
#include "PrologProcess.h"
#include "StarterProcess.h"
#include "TaskProcess.h"
#include "thread/FileDesc.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// Drives real child-process records against a manager that counts what reaches it instead of
// carrying a job on. The fixture readies the thread layer and a process manager, which the tests
// share. Pipe input and process ends arrive on their own time, so a test acts on a record under
// the starter's lock, through locked() or runLocked, and then waits with eventually() for the
// result. A record has to go before the manager it names: PrologPipe sees to that in its
// destructor, OwnedProcess by being declared after the manager.
void install_process_manager() {
  // Set up by the first test that needs it and then left alone: records of earlier tests may
  // already be tied to the manager that stands there.
  if (!ProcessQueuedInterrupt::process_manager) ProcessQueuedInterrupt::process_manager = new ProcessMgr;
}

// A manager that records what reaches it and ends the road there.
// A job of one step with the reference that the manager gives back.
Job* held_job() {
  Job* j = jobtest::make_job(1, 1, 1);
  // Taken here because the job goes straight into the JobMgr constructor call, before RecordingMgr
  // has a body in which it could do so.
  j->get_ref("test");
  return j;
}

// report_path has to be set before a child is started: startupFailure runs in the forked child,
// which sees the manager as it was at the fork. The same split explains the file, since a counter
// raised in the child would never reach the test.
class RecordingMgr : public JobMgr {
 public:
  // The reports that ExecFailureIsReported expects begin with this name.
  RecordingMgr() : JobMgr(held_job()) { comp_name = "Corva_starter"; }
  int jobType() override { return 0; }
  void taskExit(StarterProcess*) override { ++task_exits; }
  // Where the road would go on after the user environment prolog: only
  // counted.
  int prologsComplete() override { return RC_OK; }
  void cleanupJob() override {}
  void initTask() override {}
  // In the child: the report goes to a file instead of the starter.
  [[noreturn]] void startupFailure(string& message, const char*) override {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file. That must happen before _exit, which runs no destructors.
    std::ofstream(report_path) << message.c_str();
    // Leaves without the exit handlers and test state the child inherited from the test program.
    // 255 is the exit code that the exec failure cases look for.
    _exit(255);
  }
  // Atomic because the ends are counted where they are delivered, while the test polls the value
  // without the lock.
  std::atomic<int> task_exits{0};
  std::string report_path;
};

// Runs fn under the starter's lock and answers what it answered.
template <class F>
auto locked(F fn) {
  // fn has to return a value that can be default-constructed, so an action without a result goes
  // to runLocked directly. r is filled through a reference, which relies on runLocked coming back
  // only after the call is done.
  decltype(fn()) r{};
  LockedDispatch::runLocked([&] { r = fn(); });
  return r;
}

class StarterProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test, so it has to bear being repeated, as install_process_manager does by
    // looking at the pointer first.
    Thread::initialize();
    install_process_manager();
  }
};

TEST_F(StarterProcessTest, NameIsTheTextOfTheType) {
  const struct {
    StarterProcess::process_type type;
    const char* name;
  } cases[] = {
      {StarterProcess::PROLOG, "prolog"},
      {StarterProcess::UE_PROLOG, "user environment prolog"},
      {StarterProcess::CHECK_PRIV, "check privilege program"},
      {StarterProcess::MASTER_TASK, "program"},
      {StarterProcess::TASK, "task"},
      {StarterProcess::EPILOG, "epilog"},
      {StarterProcess::UE_EPILOG, "user environment epilog"},
      {StarterProcess::SSHD, "sshd"},
  };
  for (const auto& c : cases) {
    StarterProcess p(c.type, nullptr);
    EXPECT_STREQ(p.name().c_str(), c.name);
    // name() fills _name when it is empty, so after the call above the table's text has to stand
    // in the field itself.
    EXPECT_STREQ(p._name.c_str(), c.name) << "kept after the first use";
  }
  StarterProcess named(StarterProcess::TASK, nullptr);
  // A name set beforehand wins over the type: TASK alone would give "task".
  named._name = "mpich task";
  EXPECT_STREQ(named.name().c_str(), "mpich task");
}

TEST_F(StarterProcessTest, PwdCheckTakesTheLastPwdEntry) {
  TempDir dir("pwdcheck");
  ASSERT_FALSE(dir.path().empty());
  std::string good = "PWD=" + dir.path();
  std::string missing = "PWD=" + dir.file("missing");
  std::string file = dir.file("plain");
  std::ofstream(file) << "x";
  std::string not_dir = "PWD=" + file;
  // PWDX=/nowhere begins with the same three letters but is no PWD entry, so its bad path does no
  // harm. The two rows with both directories differ in order only: missing then good gives 0, good
  // then missing gives 1, so an earlier entry neither spoils nor saves the result.
  const struct {
    const char* name;
    std::vector<std::string> env;  // empty with null_env: no array at all
    bool null_env;
    int rc;
    // Null in the rows that expect 0, where it is not read. The blank that ends "errno=2 " keeps
    // the text from matching a longer number such as errno=20.
    const char* errno_text;  // in the message when rc is 1
  } cases[] = {
      {"no environment", {}, true, 0, nullptr},
      {"empty environment", {}, false, 0, nullptr},
      {"no PWD", {"HOME=/", "PWDX=/nowhere"}, false, 0, nullptr},
      {"searchable directory", {good}, false, 0, nullptr},
      {"missing directory", {missing}, false, 1, "errno=2 [No such file or directory]"},
      {"not a directory", {not_dir}, false, 1, "errno=20 [Not a directory]"},
      {"last of two is good", {missing, good}, false, 0, nullptr},
      {"last of two is bad", {good, missing}, false, 1, "errno=2 "},
  };
  for (const auto& c : cases) {
    std::vector<char*> env;
    for (const auto& e : c.env) env.push_back(const_cast<char*>(e.c_str()));
    // The array ends with a null pointer, as exec expects it. In the "empty environment" row this
    // is the sole element, which differs from the null_env row, where pwd_check gets no array.
    env.push_back(nullptr);
    string message;
    int rc = StarterProcess::pwd_check(c.null_env ? nullptr : env.data(), "/bin/true -x ", message);
    EXPECT_EQ(rc, c.rc) << c.name;
    if (c.rc == 1) {
      EXPECT_NE(strstr(message.c_str(), c.errno_text), nullptr) << c.name << ": " << message.c_str();
      // The command text is quoted exactly as it was passed, its trailing blank included.
      EXPECT_NE(strstr(message.c_str(), "when setting up the execution environment for command \"/bin/true -x \""),
                nullptr)
          << c.name;
    }
  }
}

TEST_F(StarterProcessTest, PwdCheckRefusesADirectoryTheUserCannotSearch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another identity";
  TempDir dir("pwdsearch");
  ASSERT_FALSE(dir.path().empty());
  // Mode 0700 leaves search permission to the owner alone, here root. Root itself would pass the
  // check whatever the mode, hence the change of identity below.
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
  std::string pwd = "PWD=" + dir.path();
  char* env[] = {const_cast<char*>(pwd.c_str()), nullptr};
  // The identity is changed in a child so that the test program stays root for the tests that
  // follow.
  pid_t child = fork();
  if (child == 0) {
    // Exit code 9 tells a failed change of identity from a wrong answer of pwd_check, which gives
    // 1.
    if (seteuid(65534) != 0) _exit(9);
    string message;
    int rc = StarterProcess::pwd_check(env, "prog ", message);
    // errno 13 is EACCES: the directory exists but cannot be searched. _exit also keeps the child
    // from running the destructor of dir, which belongs to the parent.
    _exit(rc == 1 && strstr(message.c_str(), "errno=13 [Permission denied]") ? 0 : 1);
  }
  EXPECT_EQ(child_exit_code(child), 0);
}

TEST_F(StarterProcessTest, EnvCommandTable) {
  // The command word must start the line and be followed by a blank or a tab. What follows is kept
  // whole, so "A_1=x y=z" stays one variable with a blank and a second equal sign in its value,
  // and "EMPTY=" is valid with no value. A bare "env" is a known command with bad syntax, while "
  // env FOO=bar" with its leading blank is not recognised as the command.
  const struct {
    const char* line;
    PrologProcess::command_result result;
    const char* text;
  } cases[] = {
      {"env FOO=bar", PrologProcess::ENV_VARIABLE, "FOO=bar"},
      {"env\tA_1=x y=z", PrologProcess::ENV_VARIABLE, "A_1=x y=z"},
      {"env EMPTY=", PrologProcess::ENV_VARIABLE, "EMPTY="},
      {"env FOO = bar", PrologProcess::SYNTAX_ERROR, nullptr},
      {"env FOO", PrologProcess::SYNTAX_ERROR, nullptr},
      {"env", PrologProcess::SYNTAX_ERROR, nullptr},
      {"env -x=1", PrologProcess::SYNTAX_ERROR, nullptr},
      {"setenv FOO=bar", PrologProcess::UNKNOWN_COMMAND, nullptr},
      {" env FOO=bar", PrologProcess::UNKNOWN_COMMAND, nullptr},
      {"", PrologProcess::UNKNOWN_COMMAND, nullptr},
  };
  for (const auto& c : cases) {
    string text;
    EXPECT_EQ(PrologProcess::envCommand(c.line, text), c.result) << c.line;
    // Rows without a variable leave text unchecked; for them the result code is the whole answer.
    if (c.text) {
      EXPECT_STREQ(text.c_str(), c.text) << c.line;
    }
  }
}

// One prolog record reading its pipe through the real watcher.
class PrologPipe {
 public:
  // The record keeps to the manager and environment of this object. Both are declared before
  // prolog, so they exist when it is built, and they are destroyed after the destructor body has
  // deleted it.
  PrologPipe() : prolog(new PrologProcess(&mgr, &env, nullptr)) {}
  ~PrologPipe() {
    LockedDispatch::runLocked([&] {
      // The record leaves the manager's list before it is deleted, so the list does not keep a
      // pointer to freed memory. Only the test of the prolog's end puts it there; in the others
      // the list is empty at this point.
      mgr.process_list.delete_first();
      delete prolog;
    });
  }
  bool start() { return locked([&] { return prolog->initPipe(); }) == 0; }
  // Writes the bytes (on a thread: they may exceed the pipe's capacity).
  void write_all(const std::string& bytes) {
    // The test plays the child: it writes into end 1 of the record's pipe, the same end that
    // close_output closes.
    int fd = prolog->processPipe(1)->fd();
    std::thread writer([&] {
      size_t done = 0;
      // write may take fewer bytes than offered, as with the 70000-byte line, so the loop goes on
      // from where the last call stopped. An error ends it, and the missing output then shows in
      // the case's expectations.
      while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    });
    writer.join();
  }
  void close_output() {
    // The reader meets the end of the output only when the writing end is closed, so pipe_ended
    // would wait in vain without this call.
    LockedDispatch::runLocked([&] { prolog->closePipe(1); });
  }
  bool pipe_ended() {
    // The lock is taken anew for each look and not held while waiting, so that work which needs it
    // can go on between two looks.
    return eventually([&] { return locked([&] { return prolog->pipeEof; }); });
  }
  int handed_on() {
    // A count rather than a flag: 0 means that the end is still held back, and anything above 1
    // would be a second delivery.
    return locked([&] { return prolog->end_handed_on; });
  }
  std::vector<std::string> user_vars() {
    std::vector<std::string> out;
    // The texts are copied under the lock, so the comparison can be made after it is released.
    LockedDispatch::runLocked([&] {
      for (int i = 0; i < env.user_env.size(); i++) out.push_back(env.user_env[i].c_str());
    });
    return out;
  }

  RecordingMgr mgr;
  Environment env;
  PrologProcess* prolog;
};

TEST_F(StarterProcessTest, PrologOutputLines) {
  // Longer than the limit of 65536. With 65535 bytes dropped, 70000 - 65535 = 4465 are left, and
  // they are logged as a command of their own that sets no variable.
  const std::string too_long(70000, 'a');
  const struct {
    const char* name;
    std::string output;
    std::vector<std::string> vars;
    std::vector<std::string> logged;
    // In the row whose last line lacks its newline, the logged 10 is the length of "env LAST=1".
    // Such a rest is reported but not carried out, so LAST does not appear among the variables.
    std::vector<std::string> not_logged;
  } cases[] = {
      {"variable", "env FOO=bar\n", {"FOO=bar"}, {"Command from user environment prolog : env FOO=bar\n"},
       {"Unknown command", "syntax error"}},
      {"blanks around the equal sign",
       "env FOO = bar\n",
       {},
       {"env command syntax error (expecting id=value) : env FOO = bar\n"},
       {"Unknown command"}},
      {"unknown command", "echo hello\n", {}, {"Unknown command from user environment prolog: echo hello\n"}, {}},
      {"last line without newline",
       "env FOO=bar\nenv LAST=1",
       {"FOO=bar"},
       {"Command data left in pipe buffer : 10 env LAST=1\n"},
       {"Command from user environment prolog : env LAST=1"}},
      // The first 65535 bytes are dropped; the rest of the line is a line of
      // its own, and reading goes on after it.
      {"over-long line",
       too_long + "\nenv FOO=bar\n",
       {"FOO=bar"},
       {"The line in pipe buffer is too long (exceeds line length limitation 65536), ",
        "The line will be ignored.\n",
        "Command from user environment prolog : " + std::string(70000 - 65535, 'a') + "\n"},
       {}},
  };
  for (const auto& c : cases) {
    // Opened before the pipe is started, so that it catches what is logged from the first line
    // read.
    CaptureLog log(D_TRANSACTION | D_FULLDEBUG);
    PrologPipe p;
    ASSERT_TRUE(p.start()) << c.name;
    p.write_all(c.output);
    p.close_output();
    // Variables and log are complete only after the reader has seen the end of the output; looking
    // earlier would race with it.
    ASSERT_TRUE(p.pipe_ended()) << c.name;
    EXPECT_EQ(p.user_vars(), c.vars) << c.name;
    std::string text = log.text();
    // The text is cut to 80 characters for the failure message only, since one expected line runs
    // to more than 4000.
    for (const auto& s : c.logged) EXPECT_NE(text.find(s), std::string::npos) << c.name << ": " << s.substr(0, 80);
    for (const auto& s : c.not_logged) EXPECT_EQ(text.find(s), std::string::npos) << c.name << ": " << s.substr(0, 80);
    // terminated() was not called here, and the end of the output alone does not hand the end on.
    EXPECT_EQ(p.handed_on(), 0) << c.name << ": the prolog has not ended";
  }
}

TEST_F(StarterProcessTest, PrologEndReachesTheManagerOnceInEitherOrder) {
  for (bool exit_first : {true, false}) {
    PrologPipe p;
    ASSERT_TRUE(p.start());
    LockedDispatch::runLocked([&] {
      UiList<StarterProcess>::cursor_t c = nullptr;
      // Entered in the manager's list as a running process would be; the destructor of PrologPipe
      // takes the first entry off again.
      p.mgr.process_list.insert_first(p.prolog, c);
    });
    p.write_all("env FOO=bar\n");
    if (exit_first) {
      // As the framework calls it: from a thread that does not hold the
      // lock, so the record hands the call on.
      p.prolog->terminated();
      // The call has been handed on and runs later, so its effect has to be awaited before the
      // count of 0 means anything.
      ASSERT_TRUE(eventually([&] { return locked([&] { return p.prolog->processTerminated; }); }));
      EXPECT_EQ(p.handed_on(), 0) << "output not read to its end yet";
      p.close_output();
    } else {
      p.close_output();
      ASSERT_TRUE(p.pipe_ended());
      EXPECT_EQ(p.handed_on(), 0) << "process not ended yet";
      // Called with the lock held this time, the other way in which the end can arrive.
      LockedDispatch::runLocked([&] { p.prolog->terminated(); });
    }
    // Waits for at least one, so that a double delivery gets through to the check for exactly 1.
    // The pause after it gives a late second one time to arrive.
    ASSERT_TRUE(eventually([&] { return p.handed_on() >= 1; })) << exit_first;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(p.handed_on(), 1) << exit_first;
    EXPECT_EQ(p.user_vars(), std::vector<std::string>{"FOO=bar"}) << exit_first;
  }
}

// Owns a child record that a test started through the framework: when it
// goes (a failed ASSERT that returns early included) a child still running
// is killed and its end awaited (the process manager reaps it), then the
// record is deleted under the starter's lock. Declared after the manager
// the record names, so that it goes first.
template <class P>
class OwnedProcess {
 public:
  explicit OwnedProcess(P* p) : p_(p) {}
  ~OwnedProcess() {
    pid_t pid = p_->getPid();
    // Without a positive pid there is no child to end, and kill with 0 or -1 would signal a whole
    // group of processes instead.
    if (pid > 0 && !p_->hasExited()) {
      kill(pid, SIGKILL);
      eventually([&] { return p_->hasExited(); }, 20000);
    }
    LockedDispatch::runLocked([&] { delete p_; });
  }
  // A copy would delete the same record a second time.
  OwnedProcess(const OwnedProcess&) = delete;
  OwnedProcess& operator=(const OwnedProcess&) = delete;
  P* operator->() const { return p_; }

 private:
  P* p_;
};

// A child of the test: no initialiser, and its end is only counted.
class BareChild : public StarterProcess {
 public:
  BareChild(process_type t, JobMgr* m) : StarterProcess(t, m) {}
  // Called while the object is still a BareChild: once the base destructor runs, a late end would
  // no longer reach the terminated() of this class.
  ~BareChild() override { stopCallbacks(); }
  void initialize() override {}
  void terminated() override {
    // handOffExit() answers true when it has passed the call on to be run again, so the end is
    // counted only in the run where it answers false. Counting both would turn one exit into two.
    if (!handOffExit()) ++ends;
  }
  std::atomic<int> ends{0};
};

TEST_F(StarterProcessTest, ExecFailureIsReported) {
  if (geteuid() != 0) GTEST_SKIP() << "setpenv forks as root";
  TempDir dir("execfail");
  ASSERT_FALSE(dir.path().empty());
  std::string good_pwd = "PWD=" + dir.path();
  std::string bad_pwd = "PWD=" + dir.file("gone");
  // The "unusable PWD" row names a missing program too, yet expects the directory in the report.
  // The privilege check expects no report at all: its failure shows only as exit code 4.
  const struct {
    const char* name;
    StarterProcess::process_type type;
    bool penv;  // else the framework's own start (spawnv)
    std::vector<std::string> argv;
    std::string pwd;
    int exit_code;
    std::vector<std::string> reported;
  } cases[] = {
      {"missing program",
       StarterProcess::TASK,
       true,
       {"/nonexistent/prog", "-a"},
       good_pwd,
       255,
       {"Corva_starter: Cannot exec process for task. errno=2 [No such file or directory]\n"
        "Failing command: /nonexistent/prog -a \n",
        "stat check of command \"/nonexistent/prog\" returned errno=2 [No such file or directory]\n"}},
      {"unusable PWD",
       StarterProcess::TASK,
       true,
       {"/nonexistent/prog"},
       bad_pwd,
       255,
       {"stat check of directory \"" + dir.file("gone") + "\" when setting up the execution environment"}},
      {"privilege check", StarterProcess::CHECK_PRIV, false, {"/nonexistent/cvcheckpriv"}, good_pwd, 4, {}},
  };
  for (const auto& c : cases) {
    RecordingMgr mgr;
    mgr.report_path = dir.file("report");
    // The rows share one path, so a report left by the row before would be taken for this one's.
    unlink(mgr.report_path.c_str());
    OwnedProcess<BareChild> child(new BareChild(c.type, &mgr));
    std::vector<char*> argv;
    for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* env[] = {const_cast<char*>(c.pwd.c_str()), nullptr};
    // The two ways of starting answer differently, setpenv with 0 and spawnv with a positive pid;
    // both are brought to 0 for success.
    int rc = c.penv ? child->setpenv(nullptr, -1, nullptr, const_cast<char*>("root"), CV_SETPENV_TASK, env,
                                     argv.data(), false)
                    : (child->spawnv(nullptr, 0, nullptr, argv[0], argv.data()) > 0 ? 0 : -1);
    // The start succeeds even though the program cannot be run: exec fails in the child after the
    // fork, so the failure shows in its exit code.
    ASSERT_EQ(rc, 0) << c.name;
    ASSERT_GT(child->getPid(), 0);
    ASSERT_TRUE(eventually([&] { return child->ends.load() == 1; })) << c.name;
    int status = child->exitStatus();
    // WEXITSTATUS has a meaning only for a child that exited by itself, not for one ended by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << c.name;
    std::string report = read_file(mgr.report_path);
    for (const auto& s : c.reported) EXPECT_NE(report.find(s), std::string::npos) << c.name << ": " << report;
    if (c.reported.empty()) {
      EXPECT_TRUE(report.empty()) << c.name;
    }
  }
}

// The state letter of /proc/<pid>/stat ('T' stopped, 'S' sleeping, ...).
char proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain blanks or a closing one, so the
  // last ')' is sought. In "42 (sleep) S 1" it is at index 9 and the state letter at 11.
  size_t paren = all.rfind(')');
  // '?' stands for a process that is gone: the file cannot be opened, the text stays empty and no
  // ')' is found.
  return paren == std::string::npos || paren + 2 >= all.size() ? '?' : all[paren + 2];
}

TEST_F(StarterProcessTest, SignalIsPrecededBySigcont) {
  const struct {
    const char* name;
    bool stopped_before;
    int signal;
    char state_after;  // 'X': the child has ended by the signal
  } cases[] = {
      // A stopped child takes the signal at once.
      {"terminate a stopped child", true, SIGTERM, 'X'},
      // SIGCONT goes first: sent after the stop it would undo it.
      {"stop a running child", false, SIGSTOP, 'T'},
      {"continue a stopped child", true, SIGCONT, 'S'},
  };
  for (const auto& c : cases) {
    RecordingMgr mgr;
    OwnedProcess<TaskProcess> p(new TaskProcess(StarterProcess::TASK, &mgr, nullptr));
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
    ASSERT_GT(p->spawnv(nullptr, 0, nullptr, "/bin/sleep", argv), 0) << c.name;
    pid_t pid = p->getPid();
    // The child must have settled before it is signalled, so that each row starts from a known
    // state.
    ASSERT_TRUE(eventually([&] { return proc_state(pid) == 'S'; })) << c.name;
    if (c.stopped_before) {
      // Stopped directly and not through the record, so that signalProcess is used once, for the
      // signal under test. SIGTERM would stay pending in a stopped process until SIGCONT lets it
      // run.
      kill(pid, SIGSTOP);
      ASSERT_TRUE(eventually([&] { return proc_state(pid) == 'T'; })) << c.name;
    }
    LockedDispatch::runLocked([&] { p->signalProcess(c.signal); });
    if (c.state_after == 'X') {
      ASSERT_TRUE(eventually([&] { return mgr.task_exits.load() == 1; })) << c.name;
      EXPECT_TRUE(WIFSIGNALED(p->exitStatus()) && WTERMSIG(p->exitStatus()) == c.signal) << c.name;
    } else {
      EXPECT_TRUE(eventually([&] { return proc_state(pid) == c.state_after; })) << c.name;
      // The state has to last: a SIGCONT that came after the stop would show as 'S' at the second
      // look.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(proc_state(pid), c.state_after) << c.name;
      // The sleep would go on for 30 seconds. SIGKILL ends a stopped process as well, and the end
      // is awaited while the manager still exists.
      kill(pid, SIGKILL);
      ASSERT_TRUE(eventually([&] { return mgr.task_exits.load() == 1; })) << c.name;
    }
  }
}

TEST_F(StarterProcessTest, TaskProcessClearsItsInstancesPointer) {
  TaskInstance ti;
  auto* p = new TaskProcess(StarterProcess::MASTER_TASK, nullptr, &ti);
  EXPECT_EQ(p->_crid, -1);
  EXPECT_TRUE(p->task_cmd.empty());
  ti.process(p);
  delete p;
  EXPECT_EQ(ti.process(), nullptr);
  TaskProcess other(StarterProcess::TASK, nullptr, nullptr);
  // q is built for ti, but ti then points to other. The destructor may clear the pointer only if
  // it is its own; otherwise deleting an old record would cut off the process that took its place.
  auto* q = new TaskProcess(StarterProcess::TASK, nullptr, &ti);
  ti.process(&other);
  delete q;
  EXPECT_EQ(ti.process(), &other) << "another process's pointer stays";
}

}  // namespace
