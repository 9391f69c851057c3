// The children the scheduling daemon starts under another identity: the
// product account's programs and installation exits (CorvaProcess,
// RividoCorvaProcess) and the job owner's (TrackerProcess). What identity
// the program gets, supplementary groups included, what a child whose
// identity cannot be set does, and how an exit's arguments reach it
// through the shell. The identity cases need root.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CorvaProcess.h"
#include "RividoCorvaProcess.h"
#include "TrackerProcess.h"
#include "thread/Event.h"
#include "thread/FileDesc.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"

namespace {

constexpr int kWaitMs = 30000;

void install_manager() {
  // One for the whole program: the signal thread may still use it.
  static ProcessMgr* m = new ProcessMgr;
  if (!ProcessQueuedInterrupt::process_manager) ProcessQueuedInterrupt::process_manager = m;
}

struct Ran {
  int pid = 0;
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_all(FileDesc* fd) {
  std::string text;
  char buf[256];
  for (;;) {
    pollfd p{fd->fd(), POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) {
      ADD_FAILURE() << "no end of file within the bound";
      return text;
    }
    ssize_t n = fd->read(buf, sizeof buf);
    if (n <= 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

// Runs args under p with pipes for the standard output and error.
Ran run(Process& p, std::vector<const char*> args) {
  install_manager();
  Ran r;
  FileDesc* out[2];
  FileDesc* err[2];
  if (FileDesc::pipe(out) != 0 || FileDesc::pipe(err) != 0) {
    ADD_FAILURE() << "pipes";
    return r;
  }
  FileDesc* slots[3] = {nullptr, out[1], err[1]};
  std::vector<char*> argv;
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  Event ev;
  r.pid = p.spawnv(&ev, 3, slots, args[0], argv.data());
  delete out[1];
  delete err[1];
  if (r.pid > 0) {
    r.out = read_all(out[0]);
    r.err = read_all(err[0]);
    if (ev.wait(kWaitMs, &r.status) != 1) ADD_FAILURE() << "no end within the bound";
  }
  delete out[0];
  delete err[0];
  return r;
}

// "uid gid groups..." of the account as the database gives it.
std::string expected_identity(const char* account) {
  struct passwd* pw = getpwnam(account);
  if (!pw) return "";
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (getgrouplist(account, pw->pw_gid, groups.data(), &n) < 0) return "";
  groups.resize(static_cast<size_t>(n));
  std::string text = std::to_string(pw->pw_uid) + " " + std::to_string(pw->pw_gid) + " |";
  std::sort(groups.begin(), groups.end());
  for (gid_t g : groups) text += " " + std::to_string(g);
  return text;
}

// Prints "uid gid | sorted groups" of the program as it runs.
const std::vector<const char*> kIdentityProgram = {
    "/bin/sh", "-c",
    "printf '%s %s |' \"$(id -u)\" \"$(id -g)\"; for g in $(id -G | tr ' ' '\\n' | sort -n); do printf ' %s' "
    "\"$g\"; done"};

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    if (geteuid() != 0) GTEST_SKIP() << "taking another identity needs root";
    if (!getpwnam("nobody")) GTEST_SKIP() << "no account nobody";
  }
};

TEST_F(ChildProcessTest, ChildrenRunAsTheirAccountWithOnlyItsGroups) {
  // The test's own supplementary groups (root's, say) must not reach the
  // program.
  gid_t mine[] = {0, 4};
  std::vector<gid_t> saved(static_cast<size_t>(getgroups(0, nullptr)));
  ASSERT_EQ(getgroups(static_cast<int>(saved.size()), saved.data()), static_cast<int>(saved.size()));
  ASSERT_EQ(setgroups(2, mine), 0);
  std::string want = expected_identity("nobody");
  ASSERT_FALSE(want.empty());
  CorvaProcess product((string("nobody")));
  TrackerProcess owner((string("nobody")));
  RividoCorvaProcess exit_program((string("nobody")));
  for (Process* p : std::vector<Process*>{&product, &owner}) {
    Ran r = run(*p, kIdentityProgram);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << " " << r.err;
    EXPECT_EQ(r.out, want);
  }
  // Through the shell, with the command text made of the request.
  Ran r = run(exit_program, {"/usr/bin/id", "-u"});
  EXPECT_EQ(r.out, std::to_string(getpwnam("nobody")->pw_uid) + "\n") << r.err;
  ASSERT_EQ(setgroups(saved.size(), saved.data()), 0);
}

TEST_F(ChildProcessTest, AnIdentityThatCannotBeTakenRunsNoProgram) {
  // The marker file would only appear if the program ran.
  std::string marker = "/tmp/cvr_child_ran_" + std::to_string(getpid());
  std::string touch = "touch " + marker;
  std::vector<const char*> program = {"/bin/sh", "-c", touch.c_str()};
  TrackerProcess owner((string("no-such-user-cvr")));
  EXPECT_EQ(owner.uid, -1);
  EXPECT_EQ(owner.gid, -1);
  Ran r = run(owner, program);
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 255);
  EXPECT_EQ(r.err.rfind("Error: cannot set user to no-such-user-cvr. errno = ", 0), 0u) << r.err;

  // The product account's child aborts (no core file for the test).
  rlimit old, none{0, 0};
  getrlimit(RLIMIT_CORE, &old);
  setrlimit(RLIMIT_CORE, &none);
  CorvaProcess product((string("no-such-user-cvr")));
  r = run(product, program);
  setrlimit(RLIMIT_CORE, &old);
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGABRT) << r.status;
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "no program ran";
  unlink(marker.c_str());
}

TEST_F(ChildProcessTest, AFailedExecOfTheTrackerIsReportedOnItsStandardError) {
  TrackerProcess owner((string("nobody")));
  Ran r = run(owner, {"/nonexistent/tracker", "x"});
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 127) << r.status;
  EXPECT_EQ(r.err, "Error: exec of monitor process failed. errno = 2 (No such file or directory)\n");
}

TEST_F(ChildProcessTest, AnExitsArgumentsReachItUnchanged) {
  RividoCorvaProcess exit_program((string("nobody")));
  Ran r =
      run(exit_program, {"/usr/bin/printf", "<%s>\\n", "a b", "it's", "x;y", "$(id)", "`id`", "\"q\"", ""});
  EXPECT_EQ(r.out, "<a b>\n<it's>\n<x;y>\n<$(id)>\n<`id`>\n<\"q\">\n<>\n") << r.err;
}

TEST(RividoCorvaProcessText, TheCommandTextQuotesEveryArgumentButTheProgram) {
  char* argv[] = {const_cast<char*>("metric"), const_cast<char*>("a b"), const_cast<char*>("it's"), nullptr};
  EXPECT_EQ(RividoCorvaProcess::commandText("/opt/exit/metric -v", argv),
            "/opt/exit/metric -v 'a b' 'it'\\''s'");
  char* alone[] = {const_cast<char*>("metric"), nullptr};
  EXPECT_EQ(RividoCorvaProcess::commandText("/opt/exit/metric", alone), "/opt/exit/metric");
}

}  // namespace
