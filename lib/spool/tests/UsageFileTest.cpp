/*
 * Checks that a usage written to disk by UsageFile comes back whole, that a file which cannot be
 * decoded leaves the usage in memory untouched, and that a name leading out of the directory is
 * refused. The fixture makes a temporary directory and fills one usage with distinct values and
 * two events, and the tests point UsageFile objects at that pair. A UsageFile has to be given its
 * step through fileName before it can read or write.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "job/DispatchUsage.h"
#include "spool/ObjectQueue.h"
#include "spool/UsageFile.h"
#include "thread/Thread.h"
#include "util/testing/TempDir.h"

namespace {

constexpr const char kStep[] = "node1.example.com.12.3";

// A dispatch usage the test holds one reference on.
DispatchUsage* newUsage() {
  auto* u = new DispatchUsage;
  u->get_ref("test");
  return u;
}

class UsageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
    written = newUsage();
    for (int i = 0; i < Rusage::kValues; ++i) {
      written->starter_usage.value(i, 100 + i);
      // Negative and wider than 32 bits, so a lost sign or a truncated value would show after the
      // round trip.
      written->step_usage.value(i, -(1LL << 40) - i);
    }
    written->update_event(1, "started", 1700000000);
    // Changed between the two events, so the step usage current at the first event differs from
    // that at the second.
    written->step_usage.value(0, 5);
    written->update_event(4, "vacated", 1700000100);
  }
  void TearDown() override { written->rel_ref("test"); }

  string execDir() const { return string(dir.path().c_str()); }
  std::string path() const { return dir.file(std::string("job_usage.") + kStep); }

  TempDir dir{"usagefile"};
  DispatchUsage* written = nullptr;
};

TEST_F(UsageFileTest, TheWholeUsageComesBackFromDisk) {
  // With no umask in force, the 0600 checked below can only come from the writer. A mask of 077
  // would turn a 0666 create into 0600 as well and hide the difference.
  mode_t old = umask(0);
  {
    UsageFile w(written, execDir());
    EXPECT_STREQ(w.fileName(string(kStep)).c_str(), path().c_str());
    EXPECT_STREQ(w.baseName().c_str(), (std::string("job_usage.") + kStep).c_str());
    EXPECT_EQ(w.fileExists(), 0);
    ASSERT_EQ(w.fileWrite(), UsageFile::USAGE_FILE_OK);
    EXPECT_EQ(w.fileExists(), 1);
  }
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      entries += n != "." && n != "..";
    }
    closedir(d);
  }
  EXPECT_EQ(entries, 1) << "no temporary file is left";

  DispatchUsage* read = newUsage();
  // An event already present tells replacing from appending: appending would give 1 + 2 = 3
  // events, not 2.
  read->update_event(9, "stale", 1);
  {
    UsageFile r(read, execDir());
    r.fileName(string(kStep));
    ASSERT_EQ(r.fileRead(), UsageFile::USAGE_FILE_OK);
  }
  for (int i = 0; i < Rusage::kValues; ++i) {
    EXPECT_EQ(read->starter_usage.value(i), written->starter_usage.value(i)) << i;
    EXPECT_EQ(read->step_usage.value(i), written->step_usage.value(i)) << i;
  }
  ASSERT_EQ(read->eventCount(), 2) << "the file's events replace the old ones";
  EXPECT_STREQ(read->event(1)->event_name.c_str(), "vacated");
  EXPECT_EQ(read->event(1)->event_time, 1700000100);
  EXPECT_EQ(read->event(0)->step_usage.value(0), written->event(0)->step_usage.value(0));
  read->rel_ref("test");
}

TEST_F(UsageFileTest, ABadFileLeavesTheUsageAlone) {
  std::string good;
  ASSERT_TRUE(ObjectQueue::encodeObject(written, good));
  Rusage other;
  std::string foreign;
  // A well-formed encoding of another type, so the refusal has to come from the type and not from
  // damaged bytes.
  ASSERT_TRUE(ObjectQueue::encodeObject(&other, foreign));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"an empty file", ""},
      {"a cut record", good.substr(0, good.size() / 2)},
      {"garbage", std::string(200, '\x7f')},
      {"another object", foreign},
  };
  for (const Case& c : cases) {
    { std::ofstream(path(), std::ios::binary | std::ios::trunc) << c.bytes; }
    // Reads into the filled usage, so a partial decode would disturb its two events or starter
    // value 3, which is 100 + 3.
    UsageFile r(written, execDir());
    r.fileName(string(kStep));
    EXPECT_EQ(r.fileRead(), UsageFile::USAGE_FILE_FAILURE) << c.what;
    EXPECT_EQ(written->eventCount(), 2) << c.what;
    EXPECT_EQ(written->starter_usage.value(3), 103) << c.what;
  }
}

TEST_F(UsageFileTest, MissingFilesAndUnsafeNames) {
  UsageFile f(written, execDir());
  f.fileName(string(kStep));
  EXPECT_EQ(f.fileRead(), UsageFile::USAGE_FILE_NONE);
  // Removing a file that is not there counts as success, while reading it reports NONE.
  EXPECT_EQ(f.remove(), UsageFile::USAGE_FILE_OK);
  ASSERT_EQ(f.fileWrite(), UsageFile::USAGE_FILE_OK);
  EXPECT_EQ(f.remove(), UsageFile::USAGE_FILE_OK);
  EXPECT_EQ(f.fileExists(), 0);

  UsageFile unnamed(written, execDir());
  EXPECT_EQ(unnamed.fileWrite(), UsageFile::USAGE_FILE_FAILURE);
  // The directory must exist, or the path through "job_usage.x/.." would fail for want of it and
  // prove nothing about the name check.
  ASSERT_EQ(mkdir(dir.file("job_usage.x").c_str(), 0700), 0);
  UsageFile bad(written, execDir());
  bad.fileName(string("x/../escaped.1.0"));
  EXPECT_EQ(bad.fileWrite(), UsageFile::USAGE_FILE_FAILURE);
  EXPECT_EQ(bad.fileExists(), 0);
  EXPECT_NE(access(dir.file("escaped.1.0").c_str(), F_OK), 0);
  UsageFile nousage(nullptr, execDir());
  nousage.fileName(string(kStep));
  EXPECT_EQ(nousage.fileWrite(), UsageFile::USAGE_FILE_FAILURE);
}

TEST_F(UsageFileTest, TheFileHoldsItsUsageAndDetachesWhenItGoes) {
  EXPECT_EQ(written->display_ref(), 1);
  auto* f = new UsageFile(written, execDir());
  // The link is set by hand here; the destructor is expected to clear it and give back the
  // reference.
  written->usage_file = f;
  EXPECT_EQ(written->display_ref(), 2);
  delete f;
  EXPECT_EQ(written->usage_file, nullptr);
  EXPECT_EQ(written->display_ref(), 1);
}

}  // namespace
