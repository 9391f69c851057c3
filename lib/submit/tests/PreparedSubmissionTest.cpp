// A job command file made ready to submit: what it opens, and the one-line
// reason when a part of it cannot be had.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "job/Job.h"
#include "submit/PreparedSubmission.h"

namespace {

// Gives each test a temporary directory of its own. write() records every path it makes, so
// TearDown can empty the directory before removing it.
class PreparedSubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/cvr-prepared-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Files go first, then subdir, then the directory, as rmdir removes only empty ones. A path
    // written twice is listed twice, and its second unlink just fails.
    for (const std::string& f : made_) unlink(f.c_str());
    rmdir((dir_ + "/subdir").c_str());
    rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    if (f) {
      fputs(text.c_str(), f);
      fclose(f);
    }
    chmod(path.c_str(), 0755);
    made_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(PreparedSubmissionTest, EveryPartIsOpenedOrTheReasonIsOneLine) {
  std::string prog = write("prog", "#!/bin/sh\n");
  ASSERT_EQ(mkdir((dir_ + "/subdir").c_str(), 0755), 0);
  struct Case {
    const char* name;
    std::string executable;  // empty: the job command file runs itself
    std::string why;         // empty: prepared
  };
  const Case cases[] = {
      {"a regular executable", prog, ""},
      {"the file itself", "", ""},
      {"a missing executable", dir_ + "/none", "cannot read the executable " + dir_ + "/none: No such file or directory"},
      {"a directory", dir_ + "/subdir", "the executable " + dir_ + "/subdir is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty executable leaves the keyword out, so the file holds only its "step" line and runs
    // itself.
    std::string text = c.executable.empty() ? "" : "#CORVA executable = " + c.executable + "\n";
    std::string jcf = write("job.cmd", text + "#CORVA step\n");
    PreparedSubmission s;
    bool ok = s.prepare(jcf.c_str());
    EXPECT_EQ(s.why(), c.why);
    EXPECT_EQ(ok, c.why.empty());
    // A failed prepare leaves nothing half opened to the caller: no job, no executables and no job
    // file.
    if (!ok) {
      EXPECT_EQ(s.job(), nullptr);
      EXPECT_TRUE(s.executables().empty());
      EXPECT_EQ(s.jobFile(), nullptr);
      continue;
    }
    ASSERT_NE(s.job(), nullptr);
    EXPECT_EQ(s.executables().size(), 1u);
    EXPECT_NE(s.jobFile(), nullptr);
  }
  PreparedSubmission missing;
  EXPECT_FALSE(missing.prepare((dir_ + "/no.cmd").c_str()));
  EXPECT_FALSE(missing.why().empty());
  // The exact words are left open here; the reason just has to be there and fit on one line.
  EXPECT_EQ(missing.why().find('\n'), std::string::npos);
}

}  // namespace
