// kill_tree ends a child with what it started below it, in sessions of
// their own too, and kill_user_processes what runs under one uid; neither
// touches anything else.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "util/testing/BoundedChild.h"
#include "util/testing/ProcessTree.h"

namespace {

// Whether pid is still there and not a zombie.
bool alive(pid_t pid) {
  process_tree::ProcStat st = process_tree::proc_stat(pid);
  return st.ok && st.state != 'Z';
}

TEST(ProcessTree, KillTreeEndsEveryDescendantAndSparesOthers) {
  // A bystander: a child of the test outside the tree.
  ScopedChild other(fork());
  ASSERT_GE(other.get(), 0);
  if (other.get() == 0) {
    for (;;) pause();
  }
  // The tree: a child, a grandchild in a session of its own, and below it
  // a process in a process group of its own, as a starter runs a job.
  struct Tree {
    pid_t pid = -1;
    ~Tree() { kill_tree(pid); }
  } root;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  root.pid = fork();
  ASSERT_GE(root.pid, 0);
  if (root.pid == 0) {
    close(p[0]);
    if (fork() == 0) {
      setsid();
      if (fork() == 0) {
        setpgid(0, 0);
        pid_t self = getpid();
        if (write(p[1], &self, sizeof self) != sizeof self) _exit(1);
        for (;;) pause();
      }
      for (;;) pause();
    }
    for (;;) pause();
  }
  close(p[1]);
  pid_t deepest = -1;
  ASSERT_EQ(read(p[0], &deepest, sizeof deepest), static_cast<ssize_t>(sizeof deepest));
  close(p[0]);
  std::vector<pid_t> below = descendants(root.pid);
  ASSERT_EQ(below.size(), 2u);

  kill_tree(root.pid);
  EXPECT_EQ(waitpid(root.pid, nullptr, WNOHANG), -1) << "the root is reaped";
  root.pid = -1;
  for (pid_t q : below) EXPECT_FALSE(alive(q)) << q;
  EXPECT_FALSE(alive(deepest));
  EXPECT_TRUE(alive(other.get()));
}

TEST(ProcessTree, KillUserProcessesEndsOnlyThatUsersProcesses) {
  if (geteuid() != 0) GTEST_SKIP() << "takes another uid: needs root";
  // A uid no account has, of this process alone.
  const uid_t uid = 3000000000u + static_cast<uid_t>(getpid());
  ScopedChild user(fork());
  ASSERT_GE(user.get(), 0);
  if (user.get() == 0) {
    if (setuid(uid) != 0) _exit(1);
    for (;;) pause();
  }
  ScopedChild other(fork());
  ASSERT_GE(other.get(), 0);
  if (other.get() == 0) {
    for (;;) pause();
  }
  ASSERT_TRUE(eventually([&] {
    std::string st = read_file("/proc/" + std::to_string(user.get()) + "/status");
    return st.find("\nUid:\t" + std::to_string(uid) + "\t") != std::string::npos;
  }));
  kill_user_processes(uid);
  int status = 0;
  ASSERT_TRUE(user.wait(&status, 10000)) << "still running";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(alive(other.get()));
}

}  // namespace
