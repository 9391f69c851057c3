/*
 * Checks the answer of checkParentDirectory, which is 0 or an errno value, for paths in a small
 * temporary tree. The fixture builds that tree anew for each test, with ordinary, read-only and
 * closed directories in it. Where the answer depends on access rights, the call goes through
 * check_unprivileged, so the result is the same whether or not the tests run as root.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/CheckParentDirectory.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// Answers the check as an account without privileges sees it: root's
// access checks always pass, so as root the check runs in a child that has
// become "nobody". -1 when that child could not be run.
int check_unprivileged(const std::string& path) {
  // An ordinary account is already bound by the mode bits, so no child is needed.
  if (geteuid() != 0) return checkParentDirectory(path.c_str(), 0666);
  passwd* pw = getpwnam("nobody");
  if (!pw) return -1;
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The user id goes last: once setuid has given up root, the process may no longer change its
    // groups. 255 marks a failed switch and matches none of the expected errno values.
    if (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) _exit(255);
    // The answer travels back as the exit status, which holds eight bits; EACCES and 0 fit. _exit
    // skips the exit handlers and buffered output inherited from the parent.
    _exit(checkParentDirectory(path.c_str(), 0666));
  }
  return child_exit_code(child);
}

class CheckParentDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    // Open to every account, so that only the modes below decide.
    chmod(dir.path().c_str(), 0755);
    write_file(dir.file("existing"), "x");
    mkdir(dir.file("sub").c_str(), 0755);
    mkdir(dir.file("ro").c_str(), 0755);
    write_file(dir.file("ro/existing"), "x");
    chmod(dir.file("ro/existing").c_str(), 0666);
    // This comes after ro/existing is made, because an unprivileged account can't create a file in
    // a directory without write permission.
    chmod(dir.file("ro").c_str(), 0555);
    mkdir(dir.file("closed").c_str(), 0);
  }
  // An unprivileged owner needs write permission on ro before the file in it can be unlinked.
  void TearDown() override { chmod(dir.file("ro").c_str(), 0755); }
  TempDir dir{"cvrparent"};
};

TEST_F(CheckParentDirectoryTest, AnswersZeroOrTheReasonTheOpenWouldFail) {
  struct Case {
    const char* what;
    std::string path;
    int expected;
  } cases[] = {
      {"existing file", dir.file("existing"), 0},
      {"new file", dir.file("new"), 0},
      {"new file in a subdirectory", dir.file("sub/new"), 0},
      {"doubled slashes", dir.path() + "//sub//new", 0},
      {"a directory named with a trailing slash", dir.file("sub/"), 0},
      {"name directly under the root", "/tmp", 0},
      {"missing directory", dir.file("missing/new"), ENOENT},
      {"a file where the directory should be", dir.file("existing/new"), ENOTDIR},
      {"empty path", "", ENOENT},
  };
  for (const Case& c : cases) EXPECT_EQ(checkParentDirectory(c.path.c_str(), 0666), c.expected) << c.what;
  EXPECT_EQ(checkParentDirectory(nullptr, 0666), EINVAL);
}

TEST_F(CheckParentDirectoryTest, BareNameIsCheckedInTheWorkingDirectory) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  int existing = checkParentDirectory("existing", 0666);
  int fresh = checkParentDirectory("new", 0666);
  int below = checkParentDirectory("missing/new", 0666);
  // The working directory belongs to the whole process, so it goes back before the results are
  // judged.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(existing, 0);
  EXPECT_EQ(fresh, 0);
  EXPECT_EQ(below, ENOENT);
}

TEST_F(CheckParentDirectoryTest, AccessIsThatOfTheCaller) {
  struct Case {
    const char* what;
    std::string path;
    int expected;
  } cases[] = {
      {"new file in a read-only directory", dir.file("ro/new"), EACCES},
      {"existing file in a read-only directory is left to the open", dir.file("ro/existing"), 0},
      {"directory that cannot be searched", dir.file("closed/new"), EACCES},
  };
  for (const Case& c : cases) EXPECT_EQ(check_unprivileged(c.path), c.expected) << c.what;
  // Nothing was made while checking.
  struct stat st;
  EXPECT_NE(stat(dir.file("ro/new").c_str(), &st), 0);
}

}  // namespace
