// Job-key ranges: the lowest free start, the same start on every later
// request, the spool file "keys" as the reference shared by resource
// managers, and refusal when the file cannot be trusted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "JobKeySetManager.h"
#include "thread/Thread.h"
#include "util/testing/TempDir.h"

namespace {
struct KeysFixture : ::testing::Test {
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
  }
  std::unique_ptr<JobKeySetManager> manager() {
    auto m = std::make_unique<JobKeySetManager>();
    m->lock().p();
    m->spoolDirectory(string(dir.path().c_str()));
    m->loadJobKeySets();
    m->lock().v();
    return m;
  }
  static int start_of(JobKeySetManager& m, const char* name) {
    m.lock().p();
    JobKeySet* k = m.getJobKeySet(string(name));
    int v = k ? k->jobKeyRangeStart() : -1;
    m.lock().v();
    return v;
  }
  TempDir dir{"rmkeys"};
};
}  // namespace

TEST_F(KeysFixture, NewFileHoldsTheVersionAndAnEmptyList) {
  auto m = manager();
  struct stat st;
  ASSERT_EQ(stat(dir.file("keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  std::ifstream in(dir.file("keys"), std::ios::binary);
  unsigned char b[8] = {};
  in.read(reinterpret_cast<char*>(b), 8);
  // One record fragment header, then the protocol version of this build.
  EXPECT_EQ(b[0] & 0x80, 0x80);
  EXPECT_EQ((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7], CV_PROTOCOL_VERSION);
  EXPECT_EQ(m->count(), 0);
}

TEST_F(KeysFixture, RangesAreTheLowestFreeStartAndStayWithTheirName) {
  auto m = manager();
  struct Case {
    const char* name;
    int want;
  } cases[] = {
      {"hosta", 0x10000}, {"hostb", 0x20000}, {"hosta", 0x10000}, {"hostc", 0x30000}, {"hostb", 0x20000}};
  for (const Case& c : cases) EXPECT_EQ(start_of(*m, c.name), c.want) << c.name;
  // A restarted resource manager reads the same ranges back.
  auto again = manager();
  EXPECT_EQ(again->count(), 3);
  EXPECT_EQ(start_of(*again, "hostc"), 0x30000);
  EXPECT_EQ(start_of(*again, "hostd"), 0x40000);
}

TEST_F(KeysFixture, TwoManagersSharingTheSpoolNeverGiveOneRangeTwice) {
  auto first = manager();
  auto second = manager();  // loaded while the file was still empty
  EXPECT_EQ(start_of(*first, "hosta"), 0x10000);
  EXPECT_EQ(start_of(*second, "hostb"), 0x20000);
  EXPECT_EQ(start_of(*second, "hosta"), 0x10000) << "the first manager's range is known from the file";
  EXPECT_EQ(start_of(*first, "hostc"), 0x30000);
}

TEST_F(KeysFixture, AFileThatCannotBeReadWholeRefusesNewRanges) {
  { auto m = manager(); }
  // A truncated record after the version.
  std::ofstream(dir.file("keys"), std::ios::binary | std::ios::trunc)
      .write("\x80\x00\x00\x08\x00\x00\x00\xe6\x00\x00\x00\x00", 12);
  auto m = manager();
  EXPECT_EQ(start_of(*m, "hosta"), -1);
  std::ifstream in(dir.file("keys"), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str().size(), 12u) << "the file is left as it was";
}

TEST_F(KeysFixture, AMissingSpoolDirectoryGivesNoRange) {
  JobKeySetManager m;
  m.spoolDirectory(string((dir.path() + "/missing").c_str()));
  EXPECT_EQ(start_of(m, "hosta"), -1);
}
