#include "spool/DirectorySync.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "util/testing/TempDir.h"

namespace {

class DirectorySyncTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  void TearDown() override { unsetenv("CORVA_TEST_SYNC_FAIL"); }
  TempDir tmp{"dirsynctest"};
  const std::string dir = tmp.path();
};

// Threads asking at once, some of them for a directory that is not there
// or while the disk fails: each hears its own directory's answer.
TEST_F(DirectorySyncTest, ThreadsAskingAtOnceEachHearTheirOwnDirectorysAnswer) {
  struct Case {
    const char* name;
    bool failing;   // every flush fails (the test hook)
    int want_good;  // the answer for a directory that is there
    int good_errno;
  };
  const Case cases[] = {{"sound disk", false, 0, 0}, {"failing disk", true, -1, EIO}};
  std::string flag = dir + "/fail";
  FILE* fp = fopen(flag.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  fclose(fp);
  for (const Case& c : cases) {
    if (c.failing) setenv("CORVA_TEST_SYNC_FAIL", flag.c_str(), 1);
    DirectorySync sync;
    std::vector<string> dirs = {string(dir.c_str()), string((dir + "/sub").c_str()),
                                string((dir + "/absent").c_str())};
    mkdir((dir + "/sub").c_str(), 0700);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) {
          const string& d = dirs[(t + i) % dirs.size()];
          bool absent = &d == &dirs[2];
          errno = 0;
          int rc = sync.sync(d);
          int err = errno;
          if (absent ? (rc != -1 || err != ENOENT) : (rc != c.want_good || (rc != 0 && err != c.good_errno)))
            wrong++;
        }
      });
    }
    for (std::thread& th : threads) th.join();
    unsetenv("CORVA_TEST_SYNC_FAIL");
    EXPECT_EQ(wrong.load(), 0) << c.name;
  }
}

}  // namespace
