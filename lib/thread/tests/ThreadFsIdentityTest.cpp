#include "thread/ThreadFsIdentity.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace {
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

uid_t owner_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

bool make_file(const std::string& path) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

class ThreadFsIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    char tmpl[] = "/tmp/fsid.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0777);
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};

// While one thread works as another user, the others keep their own
// identity: a file made by the main thread meanwhile is still root's.
TEST_F(ThreadFsIdentityTest, ChangesTheCallingThreadOnly) {
  std::promise<void> switched, main_done;
  std::future<void> main_done_f = main_done.get_future();
  std::string as_nobody = dir_ + "/nobody", as_root = dir_ + "/root";
  bool made = false;
  std::thread worker([&] {
    ThreadFsIdentity as(kNobody, kNogroup);
    EXPECT_TRUE(as.ok());
    made = make_file(as_nobody);
    switched.set_value();
    main_done_f.wait();
  });
  switched.get_future().wait();
  EXPECT_TRUE(make_file(as_root));
  main_done.set_value();
  worker.join();
  EXPECT_TRUE(made);
  EXPECT_EQ(owner_of(as_nobody), kNobody);
  EXPECT_EQ(owner_of(as_root), 0u);
}

// The identity ends with the object, and the user's rights apply while it
// lasts: a root-only directory cannot be written as the user.
TEST_F(ThreadFsIdentityTest, RightsAreTheUsersAndEndWithTheObject) {
  std::string closed = dir_ + "/closed";
  ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
  std::thread([&] {
    {
      ThreadFsIdentity as(kNobody, kNogroup);
      ASSERT_TRUE(as.ok());
      EXPECT_FALSE(make_file(closed + "/a"));
    }
    EXPECT_TRUE(make_file(closed + "/b"));
  }).join();
  EXPECT_EQ(owner_of(closed + "/b"), 0u);
}
}  // namespace
