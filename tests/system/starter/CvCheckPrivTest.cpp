// The privilege check program as the starter runs it: as the step's owner,
// here a test account, with the initial directory and the three standard
// file names; its exit code, what it printed and the files it left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/system/common/RunAsUser.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"
#include "util/testing/TestAccount.h"

namespace {

// What one run gave.
struct CheckRun {
  int code = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};

class CvCheckPrivTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the check runs as a test account made as root";
    ASSERT_FALSE(dir.path().empty());
    user = "cvcp" + std::to_string(getpid());
    ASSERT_TRUE(make_test_account(user, dir.path(), "/bin/false"));
    made_user = true;
    passwd* pw = getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    // The user's initial directory with its input file; a root directory the
    // user cannot write; an input file the user cannot read.
    chmod(dir.path().c_str(), 0755);
    iwd = dir.file("iwd");
    mkdir(iwd.c_str(), 0755);
    ASSERT_EQ(chown(iwd.c_str(), uid, gid), 0);
    write_file(iwd + "/in", "input\n");
    write_file(dir.file("abs_in"), "input\n");
    mkdir(dir.file("ro").c_str(), 0555);
    chmod(dir.file("ro").c_str(), 0555);
    write_file(dir.file("secret"), "");
    chmod(dir.file("secret").c_str(), 0600);
  }
  void TearDown() override {
    if (made_user) remove_test_account(user);
  }

  // Runs the program as the test account; standard error is caught in a
  // file that the child inherits as its descriptor 2.
  CheckRun check(const std::vector<std::string>& args) {
    CheckRun r;
    std::string err_file = dir.file("stderr.txt");
    fflush(stderr);
    int saved = dup(2);
    int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (saved < 0 || fd < 0) return r;
    dup2(fd, 2);
    close(fd);
    auto start = std::chrono::steady_clock::now();
    r.code = run_as_user(uid, gid, dir.path(), CVR_CVCHECKPRIV_BIN, args, {}, r.out, 60000);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    dup2(saved, 2);
    close(saved);
    r.err = read_file(err_file);
    return r;
  }

  static bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }

  TempDir dir{"cvrcheckpriv"};
  std::string user;
  bool made_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string iwd;
};

TEST_F(CvCheckPrivTest, ExitCodeNamesTheFirstFileThatCannotBeOpened) {
  std::string ro = dir.file("ro");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string err;
    std::vector<std::string> not_made;  // files that must not exist afterwards
  } cases[] = {
      {"missing input",
       {iwd, "missing", "out", "err"},
       255,
       iwd + "/missing: No such file or directory (2)\n",
       {iwd + "/out", iwd + "/err"}},
      {"unreadable input",
       {iwd, dir.file("secret"), "out", "err"},
       255,
       dir.file("secret") + ": Permission denied (13)\n",
       {iwd + "/out"}},
      {"unwritable output",
       {iwd, "in", ro + "/out", "err"},
       254,
       ro + "/out: Permission denied (13)\n",
       {ro + "/out", iwd + "/err"}},
      {"output below a missing directory",
       {iwd, "in", "no/out", "err"},
       254,
       iwd + "/no/out: No such file or directory (2)\n",
       {iwd + "/err"}},
      {"unwritable error file",
       {iwd, "in", "out", ro + "/err"},
       253,
       ro + "/err: Permission denied (13)\n",
       {ro + "/err"}},
      {"too few arguments",
       {iwd, "in", "out"},
       2,
       "Usage: cvcheckpriv <initial directory> <input file> <output file> <error file>\n",
       {iwd + "/out"}},
  };
  for (const Case& c : cases) {
    unlink((iwd + "/out").c_str());
    CheckRun r = check(c.args);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    // Errors that cannot pass are not retried: a retried one would take
    // its thirty tries a second apart.
    EXPECT_LT(r.seconds, 20) << c.what;
    for (const std::string& f : c.not_made) EXPECT_FALSE(exists(f)) << c.what << ": " << f;
  }
}

TEST_F(CvCheckPrivTest, UsableFilesExitZeroAndCreateEmptyOutputFiles) {
  // An absolute input name ignores the initial directory.
  CheckRun r = check({iwd, dir.file("abs_in"), "out", "err"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  mode_t mask = umask(0);
  umask(mask);
  for (const char* name : {"/out", "/err"}) {
    struct stat st;
    ASSERT_EQ(stat((iwd + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_size, 0) << name;
    EXPECT_EQ(st.st_uid, uid) << name;
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << name;
  }
}

TEST_F(CvCheckPrivTest, ExistingOutputFilesKeepTheirContent) {
  write_file(iwd + "/out", "earlier output\n");
  ASSERT_EQ(chown((iwd + "/out").c_str(), uid, gid), 0);
  write_file(dir.file("shared_err"), "earlier errors\n");
  chmod(dir.file("shared_err").c_str(), 0666);
  CheckRun r = check({iwd, "in", "out", dir.file("shared_err")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(iwd + "/out"), "earlier output\n");
  EXPECT_EQ(read_file(dir.file("shared_err")), "earlier errors\n");
}

TEST_F(CvCheckPrivTest, DashVAnywherePrintsTheVersionLineAndChecksNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-v"}, {iwd, "missing", "out", "-v"}, {"-version", "x"}}) {
    CheckRun r = check(args);
    EXPECT_EQ(r.code, 0) << args.back();
    EXPECT_EQ(r.err, "") << args.back();
    EXPECT_EQ(r.out.rfind("cvcheckpriv      1.0.0  corva  ", 0), 0u) << r.out;
    const std::string tail = "  linux  230\n";
    EXPECT_TRUE(r.out.size() > tail.size() &&
                r.out.compare(r.out.size() - tail.size(), tail.size(), tail) == 0)
        << r.out;
    EXPECT_FALSE(exists(iwd + "/out"));
  }
}

}  // namespace
