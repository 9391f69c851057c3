#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Argv.h"
#include "SpawnCommand.h"
#include "Spawner.h"
#include "sdo/ProtocolVersion.h"
#include "testing/StreamText.h"
#include "util/testing/FileText.h"

namespace {

// Answers what it is told; a task result of kPipe hands out a pipe that
// holds the given output and then ends.
class FakeSpawner : public Spawner {
 public:
  static constexpr int kPipe = 1000;
  int task_result = kPipe;
  std::string output;
  int sshd_result = 0;

  int task(const char* host, const char* step_id, const char* command, int io_flag) override {
    ++tasks;
    this->host = host;
    this->step_id = step_id;
    this->command = command;
    this->io_flag = io_flag;
    if (task_result != kPipe) return task_result;
    int p[2];
    if (pipe(p) != 0) return -1;
    if (!output.empty() && write(p[1], output.data(), output.size()) != static_cast<ssize_t>(output.size()))
      return -1;
    close(p[1]);
    return p[0];
  }
  int sshd(const char* host, const char* step_id) override {
    ++sshds;
    this->host = host;
    this->step_id = step_id;
    return sshd_result;
  }
  void error(const char* text) override { errors.push_back(text); }

  int tasks = 0;
  int sshds = 0;
  std::string host, step_id, command;
  int io_flag = -1;
  std::vector<std::string> errors;
};

struct Outcome {
  int rc;
  std::string out;
  std::string err;
};

Outcome run(std::vector<std::string> words, const char* step_id, FakeSpawner& s) {
  if (step_id)
    setenv("CORVA_STEP_ID", step_id, 1);
  else
    unsetenv("CORVA_STEP_ID");
  unsetenv("CV_COMMAND_DEBUG");
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  Argv argv(std::move(words));
  Outcome r;
  r.rc = cvspawn_main(argv.argc(), argv.argv(), s, out, err);
  r.out = contents(out);
  r.err = contents(err);
  fclose(out);
  fclose(err);
  return r;
}

const char* const kStep = "node1.7.0";

TEST(SpawnCommandTest, RequestsEndWithTheirMessagesAndExitCodes) {
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    const char* step_id;
    int task_result;
    int sshd_result;
    int rc;
    std::string out;
    std::string err;
    int tasks;
    int sshds;
  };
  const int relayed = FakeSpawner::kPipe;
  const Case cases[] = {
      {"another name",
       {"/x/cvspawnx", "node7", "hostname"},
       kStep,
       relayed,
       0,
       -1,
       "",
       "cvspawnx: Binary is named incorrectly. It must be cvspawn or cvspawn.stdio.  Cannot continue!\n",
       0,
       0},
      {"host alone",
       {"cvspawn", "node7"},
       kStep,
       relayed,
       0,
       1,
       "",
       "cvspawn: Not enough arguments specified.  Cannot continue!\n",
       0,
       0},
      {"sshd without a host",
       {"cvspawn.sshd"},
       kStep,
       relayed,
       0,
       1,
       "",
       "cvspawn.sshd: Not enough arguments specified.  Cannot continue!\n",
       0,
       0},
      {"no step id",
       {"cvspawn", "node7", "hostname"},
       nullptr,
       relayed,
       0,
       -1,
       "",
       "cvspawn: CORVA_STEP_ID is not set! Cannot continue!\n",
       0,
       0},
      {"unknown option",
       {"cvspawn", "node7", "-z", "hostname"},
       kStep,
       relayed,
       0,
       -1,
       "",
       "cvspawn: Error processing arguments.  Cannot continue!\n",
       0,
       0},
      {"command too long",
       {"cvspawn", "node7", std::string(8192, 'a')},
       kStep,
       relayed,
       0,
       -1,
       "",
       "cvspawn: The command is too long.  Cannot continue!\n",
       0,
       0},
      {"kill word", {"cvspawn", "node7", "kill", "-9", "1"}, kStep, relayed, 0, 0, "", "", 0, 0},
      {"kill path", {"cvspawn", "node7", "/bin/kill", "1"}, kStep, relayed, 0, 0, "", "", 0, 0},
      {"kill in a host name", {"cvspawn", "skill01", "hostname"}, kStep, relayed, 0, 0, "abc", "", 1, 0},
      {"unreachable",
       {"cvspawn", "node7", "hostname"},
       kStep,
       -2,
       0,
       1,
       "cvspawn: 2512-942 A communication error occurred while trying to connect to Corva_startd on node7.\n",
       "",
       1,
       0},
      {"all started",
       {"cvspawn", "node7", "hostname"},
       kStep,
       -7,
       0,
       1,
       "cvspawn: 2512-943 All tasks have already started on node7.\n",
       "",
       1,
       0},
      {"step not found",
       {"cvspawn.stdio", "node7", "hostname"},
       kStep,
       -8,
       0,
       1,
       "cvspawn.stdio: 2512-944 The step to start was not found on node7.\n",
       "",
       1,
       0},
      {"step terminated",
       {"cvspawn", "node7", "hostname"},
       kStep,
       -9,
       0,
       1,
       "cvspawn: 2512-945 The step running on node7 has already terminated.\n",
       "",
       1,
       0},
      {"no descriptor", {"cvspawn", "node7", "hostname"}, kStep, 0, 0, 1, "", "", 1, 0},
      {"other failure", {"cvspawn", "node7", "hostname"}, kStep, -1, 0, 1, "", "", 1, 0},
      {"sshd port", {"cvspawn.sshd", "node7", "ignored"}, kStep, relayed, 40001, 0, "40001", "", 0, 1},
      {"sshd refused", {"cvspawn.sshd", "node7"}, kStep, relayed, -8, 1, "-8", "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSpawner s;
    s.task_result = c.task_result;
    s.output = "abc";
    s.sshd_result = c.sshd_result;
    Outcome r = run(c.argv, c.step_id, s);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(s.tasks, c.tasks);
    EXPECT_EQ(s.sshds, c.sshds);
    if (c.tasks || c.sshds) {
      EXPECT_EQ(s.host, c.argv[1]);
      EXPECT_EQ(s.step_id, kStep);
    }
    bool failed_start = c.task_result <= -2 && c.task_result >= -9 && c.tasks;
    if (failed_start) {
      ASSERT_EQ(s.errors.size(), 1u);
      EXPECT_EQ(s.errors[0], c.out);
    } else {
      EXPECT_TRUE(s.errors.empty());
    }
  }
}

TEST(SpawnCommandTest, TheTaskGetsItsCommandTextAndTheModesIoFlag) {
  for (int stdio : {0, 1}) {
    FakeSpawner s;
    s.output = std::string(20000, 'x');
    Outcome r =
        run({stdio ? "cvspawn.stdio" : "cvspawn", "-n", "node7", "-l", "me", "echo", "a b", "-n"}, kStep, s);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, s.output);
    EXPECT_EQ(s.command, "echo a b -n ");
    EXPECT_EQ(s.io_flag, stdio);
  }
}

TEST(SpawnCommandTest, VersionLineNamesTheProgramAndTheProtocol) {
  FakeSpawner s;
  Outcome r = run({"cvspawn.stdio", "-v"}, nullptr, s);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out.rfind("cvspawn.stdio    ", 0), 0u) << r.out;
  std::string tail = "  " + std::to_string(CV_PROTOCOL_VERSION) + "\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(s.tasks + s.sshds, 0);
}

// The child's exit status; a child that does not end within the bound is
// killed and reaped (-1).
int reap(pid_t pid) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// With the debug log too: opened first, the log must not take descriptor 0
// itself.
TEST(SpawnCommandTest, AClosedStandardInputIsReopenedOnDevNull) {
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "with the debug log" : "without the debug log");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The sink first: opened after the close it would take descriptor 0
      // itself and the check below could not fail.
      FILE* sink = fopen("/dev/null", "w");
      if (!sink || fileno(sink) == 0) _exit(4);
      std::string log = "/tmp/cvspawn." + std::to_string(getpid());
      unlink(log.c_str());
      close(0);
      FakeSpawner s;
      s.task_result = -8;
      setenv("CORVA_STEP_ID", kStep, 1);
      if (debug)
        setenv("CV_COMMAND_DEBUG", "1", 1);
      else
        unsetenv("CV_COMMAND_DEBUG");
      Argv argv({"cvspawn", "node7", "hostname"});
      cvspawn_main(argv.argc(), argv.argv(), s, sink, sink);
      struct stat in_st, null_st;
      if (fstat(0, &in_st) != 0 || stat("/dev/null", &null_st) != 0) _exit(2);
      int mode = fcntl(0, F_GETFL);
      bool reopened = in_st.st_rdev == null_st.st_rdev && S_ISCHR(in_st.st_mode) && mode >= 0 &&
                      (mode & O_ACCMODE) == O_RDONLY;
      // The log still holds the run's traces.
      bool logged = !debug || read_file(log).find("DEBUG: Consumed fd = 0.\n") != std::string::npos;
      unlink(log.c_str());
      _exit(!reopened ? 3 : !logged ? 5 : 0);
    }
    EXPECT_EQ(reap(pid), 0);
  }
}

// Output that cannot be written (a full disk) is lost: the task's output
// relayed, or the sshd's port. Not a success.
TEST(SpawnCommandTest, OutputThatCannotBeWrittenIsAFailure) {
  struct Case {
    const char* name;
    int tasks;
    int sshds;
  };
  const Case cases[] = {{"cvspawn.stdio", 1, 0}, {"cvspawn.sshd", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSpawner s;
    s.output = "abc";
    s.sshd_result = 40001;
    setenv("CORVA_STEP_ID", kStep, 1);
    unsetenv("CV_COMMAND_DEBUG");
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    FILE* err = tmpfile();
    Argv argv({c.name, "node7", "hostname"});
    EXPECT_EQ(cvspawn_main(argv.argc(), argv.argv(), s, full, err), 1);
    EXPECT_EQ(s.tasks, c.tasks);
    EXPECT_EQ(s.sshds, c.sshds);
    EXPECT_TRUE(s.errors.empty());
    EXPECT_EQ(contents(err), "");
    fclose(full);
    fclose(err);
  }
}

std::string file_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The child waits on a pipe until the parent has looked at (and maybe
// planted something at) its log's path, then runs a request with
// CV_COMMAND_DEBUG set. Answers the child's exit status and its err text.
struct DebugRun {
  int status;
  std::string err;
};

DebugRun debug_run(const std::function<void(const std::string& log)>& before) {
  int go[2];
  EXPECT_EQ(pipe(go), 0);
  FILE* err = tmpfile();
  pid_t pid = fork();
  if (pid == 0) {
    close(go[1]);
    char c;
    if (read(go[0], &c, 1) != 1) _exit(9);
    FakeSpawner s;
    s.task_result = -8;
    FILE* sink = fopen("/dev/null", "w");
    setenv("CORVA_STEP_ID", kStep, 1);
    setenv("CV_COMMAND_DEBUG", "1", 1);
    Argv argv({"cvspawn", "node7", "hostname"});
    _exit(cvspawn_main(argv.argc(), argv.argv(), s, sink, err) & 0xff);
  }
  close(go[0]);
  std::string log = "/tmp/cvspawn." + std::to_string(pid);
  before(log);
  EXPECT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  DebugRun r{reap(pid), contents(err)};
  fclose(err);
  return r;
}

TEST(SpawnCommandTest, TheDebugLogIsCreatedAfreshAndNeverThroughALink) {
  // Nothing at the path: a private log with the run's traces.
  std::string made;
  DebugRun fresh = debug_run([&](const std::string& log) {
    unlink(log.c_str());
    made = log;
  });
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(fresh.err, "");
  struct stat st;
  ASSERT_EQ(lstat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = file_text(made);
  EXPECT_NE(text.find("cvspawn - DEBUG - host: node7, step_id: node1.7.0 COMMAND: hostname \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("cvspawn - DEBUG - exiting for host node7!\n"), std::string::npos) << text;
  unlink(made.c_str());

  // A link planted at the path is not followed: its target stays as it was.
  char dir[] = "/tmp/cvspawn-test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string target = std::string(dir) + "/target";
  { std::ofstream(target) << "untouched\n"; }
  std::string planted;
  DebugRun linked = debug_run([&](const std::string& log) {
    unlink(log.c_str());
    EXPECT_EQ(symlink(target.c_str(), log.c_str()), 0);
    planted = log;
  });
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(file_text(target), "untouched\n");
  ASSERT_EQ(lstat(planted.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(linked.err.find("cvspawn: cannot create the debug log " + planted), std::string::npos)
      << linked.err;
  unlink(planted.c_str());
  unlink(target.c_str());
  rmdir(dir);
}

}  // namespace
