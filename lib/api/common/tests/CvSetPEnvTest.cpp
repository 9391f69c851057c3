/*
 * Checks that cvsetpenv turns a process into a given user and runs a program, and that it returns
 * with a reason when it cannot. Success replaces the calling process, so run() makes each call in
 * a forked child whose standard output and error go to files, and the parent builds an Outcome
 * from the exit code and those files. Tests that switch users need root and the account made once
 * for the suite, and are skipped otherwise. The failure test uses the current user's own name and
 * needs neither.
 */
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "api/common/cvsetpenv.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"
#include "util/testing/TestAccount.h"

namespace {

// What a child that called cvsetpenv did: its exit code (kReturned when
// cvsetpenv came back, errno then in returned_errno) and what it wrote.
constexpr int kReturned = 99;
// The code stays -1 if the fork failed. A child that could not set itself up exits with 120 or
// 121, so neither case can pass for a program's 0 or for kReturned.
struct Outcome {
  int code = -1;
  int returned_errno = 0;
  std::string out;
  std::string err;
};

class CvSetPEnvTest : public ::testing::Test {
 protected:
  // A test account, made as root for this test program and removed after it.
  static void SetUpTestSuite() {
    // Without root user_ stays empty, which makes have_account() false and the switching tests
    // skip.
    if (geteuid() != 0) return;
    // The whole pid: test programs run side by side, and a shared account
    // would be removed under another program's feet.
    user_ = "cvsp" + std::to_string(getpid());
    if (!make_test_account(user_, "/tmp/" + user_ + "-home")) {
      // Cleared so that the tests skip and the teardown does not try to remove an account that was
      // not made.
      user_.clear();
      return;
    }
    passwd* pw = getpwnam(user_.c_str());
    if (!pw) return;
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
  }
  static void TearDownTestSuite() {
    if (!user_.empty()) remove_test_account(user_);
    user_.clear();
  }

  // A fatal failure here keeps the test body from running without a directory for the output
  // files.
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }

  // Forks a child that runs before() and then cvsetpenv with the arguments.
  Outcome run(const std::function<void()>& before, const char* user, int mode, std::vector<const char*> env,
              std::vector<const char*> argv) {
    std::string out = dir.file("out"), err = dir.file("err");
    // Text still buffered in the parent would be copied by fork and could then be written a second
    // time by the child.
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
      // Opened before before() may drop privileges. The open descriptors stay usable afterwards,
      // even if the new user could not create files in this directory.
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(120);
      before();
      // The vectors end in a null pointer, as exec needs. They are this child's copies, so the
      // caller's lists do not change.
      env.push_back(nullptr);
      argv.push_back(nullptr);
      char* const* envp = const_cast<char* const*>(env.data());
      // An empty argv has size 1 after the push and is passed as a null vector, which the "no
      // argument vector" row relies on. With {"/bin/true"} the size is 2 and the array is passed.
      char* const* args = argv.size() > 1 ? const_cast<char* const*>(argv.data()) : nullptr;
      cvsetpenv(user, mode, envp, args);
      // Saved at once, since printf may change errno.
      int why = errno;
      printf("%d", why);
      // _exit does not flush stdio, so without this the number would be lost and returned_errno
      // would read as 0.
      fflush(stdout);
      _exit(kReturned);
    }
    Outcome r;
    r.code = child_exit_code(child);
    r.out = read_file(out);
    r.err = read_file(err);
    // Only a child that came back printed an errno; otherwise the output belongs to the program
    // that ran.
    if (r.code == kReturned) r.returned_errno = atoi(r.out.c_str());
    return r;
  }

  static bool have_account() { return geteuid() == 0 && !user_.empty(); }
  // The name of the user running the tests, or empty if there is no passwd entry. Failure cases
  // use it so that no switch of user is involved.
  static std::string self() {
    passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "";
  }
  // Must stay equal to the directory given to make_test_account in SetUpTestSuite.
  std::string home() const { return "/tmp/" + user_ + "-home"; }

  // Prints the identity and login variables the program sees.
  const std::vector<const char*> kShowIdentity = {
      "/bin/sh", "-c",
      "echo $(id -ru) $(id -u) $(id -g) $(id -G); echo \"$USER|$HOME|$SHELL|$FOO\"; env | grep -c '^HOME='"};

  // Static because gtest builds a new fixture object for each test, while the account lasts for
  // the whole suite.
  static std::string user_;
  static uid_t uid_;
  static gid_t gid_;
  TempDir dir{"cvrsetpenv"};
};
std::string CvSetPEnvTest::user_;
uid_t CvSetPEnvTest::uid_ = 0;
gid_t CvSetPEnvTest::gid_ = 0;

// The line printed by the first echo of kShowIdentity: real uid, effective uid, gid and group
// list. For uid 1001 and gid 1002 it is "1001 1001 1002 1002"; a leftover supplementary group
// would add a fifth number.
std::string ids(uid_t u, gid_t g) {
  return std::to_string(u) + " " + std::to_string(u) + " " + std::to_string(g) + " " + std::to_string(g) +
         "\n";
}

TEST_F(CvSetPEnvTest, RootBecomesTheUserWithTheLoginEnvironment) {
  if (!have_account()) GTEST_SKIP() << "switching users needs root and a test account";
  for (int mode : {CV_SETPENV_PROCESS, CV_SETPENV_TASK}) {
    // HOME and USER arrive with wrong values and must be replaced, while FOO must pass through.
    // The count of 1 for HOME lines shows that the old entry was replaced and not joined by a
    // second one.
    Outcome r =
        run([] {}, user_.c_str(), mode, {"FOO=bar", "HOME=/elsewhere", "USER=someone"}, kShowIdentity);
    EXPECT_EQ(r.code, 0) << mode << ": " << r.err;
    // Root's supplementary groups are gone: only the user's own group is left.
    EXPECT_EQ(r.out, ids(uid_, gid_) + user_ + "|" + home() + "|/bin/sh|bar\n1\n") << mode;
    EXPECT_EQ(r.err, "") << mode;
  }
}

TEST_F(CvSetPEnvTest, FinishesASwitchTheCallerBegan) {
  if (!have_account()) GTEST_SKIP() << "switching users needs root and a test account";
  uid_t u = uid_;
  gid_t g = gid_;
  struct Case {
    const char* what;
    std::function<void()> before;
    std::string groups;
  } cases[] = {
      // A caller that has switched fully keeps the groups it chose.
      {"already the user",
       [u, g] {
         // Groups go first and the uid last, because a process that has given up root may no
         // longer change its groups. Group 0 is the marker that must still be in the list
         // afterwards.
         gid_t extra[] = {g, 0};
         if (setgroups(2, extra) != 0 || setresgid(g, g, g) != 0 || setresuid(u, u, u) != 0) _exit(121);
       },
       std::to_string(g) + " 0"},
      {"only the effective uid dropped",
       [u] {
         // The real and saved uid stay 0, so root can be regained to finish the switch. The group
         // list must then shrink to the user's own group.
         if (seteuid(u) != 0) _exit(121);
       },
       std::to_string(g)},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.before, user_.c_str(), CV_SETPENV_PROCESS, {},
                    {"/bin/sh", "-c", "echo $(id -ru) $(id -u) $(id -G)"});
    EXPECT_EQ(r.code, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, std::to_string(u) + " " + std::to_string(u) + " " + c.groups + "\n") << c.what;
  }
}

TEST_F(CvSetPEnvTest, AnUnprivilegedProcessCannotBecomeAnotherUser) {
  if (!have_account()) GTEST_SKIP() << "switching users needs root and a test account";
  uid_t u = uid_;
  gid_t g = gid_;
  Outcome r = run(
      [u, g] {
        // All three uids are given up, saved one included, so there is no way back to root and the
        // switch must fail with EPERM.
        if (setgroups(0, nullptr) != 0 || setresgid(g, g, g) != 0 || setresuid(u, u, u) != 0) _exit(121);
      },
      "root", CV_SETPENV_PROCESS, {}, {"/bin/sh", "-c", "echo ran"});
  EXPECT_EQ(r.code, kReturned);
  EXPECT_EQ(r.returned_errno, EPERM);
  EXPECT_EQ(r.err, "cvsetpenv: cannot switch from uid " + std::to_string(u) +
                       " for user root: errno=1 [Operation not permitted]\n");
}

TEST_F(CvSetPEnvTest, FailuresReturnWithTheReasonOnStandardError) {
  std::string me = self();
  ASSERT_FALSE(me.empty());
  struct Case {
    const char* what;
    const char* user;
    int mode;
    std::vector<const char*> argv;
    int expected_errno;
    std::string message;
  } cases[] = {
      {"no user", nullptr, CV_SETPENV_PROCESS, {"/bin/true"}, EINVAL, "no user name for user (none)"},
      {"unknown user",
       "cvsp-no-such-user",
       CV_SETPENV_PROCESS,
       {"/bin/true"},
       ENOENT,
       "the user is not known on this machine for user cvsp-no-such-user"},
      {"unknown mode", me.c_str(), 7, {"/bin/true"}, EINVAL, "unknown mode 7 for user " + me},
      {"no argument vector", me.c_str(), CV_SETPENV_PROCESS, {}, EINVAL, "no program for user " + me},
      {"missing program",
       me.c_str(),
       CV_SETPENV_TASK,
       {"/no/such/program"},
       ENOENT,
       "cannot execute /no/such/program for user " + me},
  };
  for (const Case& c : cases) {
    // An empty argv in a row reaches cvsetpenv as a null vector.
    Outcome r = run([] {}, c.user, c.mode, {}, c.argv);
    EXPECT_EQ(r.code, kReturned) << c.what;
    EXPECT_EQ(r.returned_errno, c.expected_errno) << c.what;
    EXPECT_EQ(r.err, "cvsetpenv: " + c.message + ": errno=" + std::to_string(c.expected_errno) + " [" +
                         strerror(c.expected_errno) + "]\n")
        << c.what;
  }
}

}  // namespace
