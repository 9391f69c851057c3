// The role records: one whole name per record, replaced at every switch,
// gone after a removal, and a failure that only logs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fwork/ManagerRecord.h"

namespace {

// Runs the write and remove calls of three roles against a temporary directory made afresh for
// each test, and checks the outcome from outside, by reading the files and counting directory
// entries instead of asking the calls under test. One test walks a table of the roles so that they
// all meet the same checks; the others call the functions directly to test separation and
// failures.
class ManagerRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/cvr-rec-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string read(const char* file) {
    std::ifstream in(dir_ + "/" + file);
    // The marker keeps a file that cannot be opened apart from an empty one, which reads as "".
    if (!in) return "<none>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The shell compares the count with each n, since system() hands back only an exit status. With
  // one record, n = 0 fails and n = 1 matches, giving 1; ten or more entries give -1. The -A
  // counts dot files, which the records are.
  int entries() {
    std::string cmd = "test $(ls -A '" + dir_ + "' | wc -l) -eq ";
    for (int n = 0; n < 10; ++n)
      if (system((cmd + std::to_string(n)).c_str()) == 0) return n;
    return -1;
  }
  std::string dir_;
};

struct Kind {
  const char* file;
  int (*write)(const string&, const string&);
  int (*remove)(const string&);
} const kKinds[] = {
    {".cm_rec", write_cm_rec, remove_cm_rec},
    {".resd_rec", write_resd_rec, remove_resd_rec},
    {".regmgr_rec", write_regmgr_rec, remove_regmgr_rec},
};

TEST_F(ManagerRecordTest, EachRoleWritesReplacesAndRemovesItsOwnRecord) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.file);
    string dir(dir_.c_str());
    EXPECT_EQ(k.remove(dir), 0) << "a missing record is no failure";
    EXPECT_EQ(k.write(dir, string("node-b.example")), 0);
    EXPECT_EQ(read(k.file), "node-b.example\n");
    // This name is shorter than the first, so overwriting without truncation would leave old bytes
    // for the next check to find.
    EXPECT_EQ(k.write(dir, string("node-a")), 0);
    EXPECT_EQ(read(k.file), "node-a\n") << "the record is replaced, not appended";
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/" + k.file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(entries(), 1) << "no temporary file stays behind";
    EXPECT_EQ(k.remove(dir), 0);
    EXPECT_EQ(read(k.file), "<none>");
  }
}

TEST_F(ManagerRecordTest, TheRolesKeepSeparateRecords) {
  string dir(dir_.c_str());
  ASSERT_EQ(write_cm_rec(dir, string("cm-host")), 0);
  ASSERT_EQ(write_resd_rec(dir, string("rm-host")), 0);
  ASSERT_EQ(remove_regmgr_rec(dir), 0);
  EXPECT_EQ(read(".cm_rec"), "cm-host\n");
  EXPECT_EQ(read(".resd_rec"), "rm-host\n");
  EXPECT_EQ(remove_cm_rec(dir), 0);
  EXPECT_EQ(read(".resd_rec"), "rm-host\n");
}

TEST_F(ManagerRecordTest, FailuresAnswerMinusOneAndLeaveNothing) {
  string dir(dir_.c_str());
  struct Case {
    const char* what;
    string dir;
    string name;
  } const cases[] = {
      {"no directory", string(), string("node-a")},
      {"a directory that does not exist", string((dir_ + "/missing").c_str()), string("node-a")},
      {"a name with a line break", dir, string("node-a\nnode-b")},
      {"an empty name", dir, string()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_cm_rec(c.dir, c.name), -1) << c.what;
  }
  // The "missing" path lies inside dir_, so a write that created it would be counted here too.
  EXPECT_EQ(entries(), 0);
  // A directory this process cannot write to (root writes anywhere).
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    // A failed EXPECT does not return, so the mode is still restored for the write below.
    EXPECT_EQ(write_cm_rec(dir, string("node-a")), -1);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }
  // The record stays whole when a later write fails.
  ASSERT_EQ(write_cm_rec(dir, string("node-a")), 0);
  EXPECT_EQ(write_cm_rec(dir, string("bad\nname")), -1);
  EXPECT_EQ(read(".cm_rec"), "node-a\n");
}

}  // namespace
