// The names of a job's spool files, told from the spool's other files, and
// the check of a job's executables in the spool.
#include <gtest/gtest.h>

#include "job/Job.h"
#include "JobSpoolFiles.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

TEST(JobSpoolFilesTest, OnlyTheJobFileNamesParse) {
  using K = JobSpoolFiles;
  const struct {
    const char* base;
    bool job_file;
    int key;
    K::Kind kind;
    // -1 for a .jcf, which has no number. In rows that must not parse, this and the other result
    // columns are fillers that are not compared.
    int index;
    bool temporary;
  } cases[] = {
      {"job000042.jcf", true, 42, K::JCF, -1, false},
      {"job000042.ickpt.0", true, 42, K::EXECUTABLE, 0, false},
      {"job000042.ickpt.12", true, 42, K::EXECUTABLE, 12, false},
      {"job000042.ickpt.3.tmp", true, 42, K::EXECUTABLE, 3, true},
      {"job000042.ckpt.1", true, 42, K::CHECKPOINT, 1, false},
      {"job000042.ckpt.1.tmp", true, 42, K::CHECKPOINT, 1, true},
      {"job000042.jcf.tmp", true, 42, K::JCF, -1, true},
      {"job1234567.ickpt.0", true, 1234567, K::EXECUTABLE, 0, false},
      // The spool's other files, and names that only look alike.
      {"job_queue.pag", false, 0, K::JCF, 0, false},
      {"job_queue.dir", false, 0, K::JCF, 0, false},
      {"jobs.txt", false, 0, K::JCF, 0, false},
      {"job42.jcf", false, 0, K::JCF, 0, false},
      {"job000042", false, 0, K::JCF, 0, false},
      {"job000042.ickpt", false, 0, K::JCF, 0, false},
      {"job000042.ickpt.", false, 0, K::JCF, 0, false},
      {"job000042.ickpt.x", false, 0, K::JCF, 0, false},
      {"job000042.ickpt.0.tmp.old", false, 0, K::JCF, 0, false},
      {"job000042.jcf~", false, 0, K::JCF, 0, false},
      {"job000042.tmp", false, 0, K::JCF, 0, false},
      {"job-00042.jcf", false, 0, K::JCF, 0, false},
      {"job99999999999.jcf", false, 0, K::JCF, 0, false},
      {"cvr_spool.db", false, 0, K::JCF, 0, false},
      {"ckpt_file_list", false, 0, K::JCF, 0, false},
      {"", false, 0, K::JCF, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    K::Name n;
    ASSERT_EQ(K::parse(c.base, n), c.job_file);
    if (!c.job_file) continue;
    EXPECT_EQ(n.key, c.key);
    EXPECT_EQ(n.kind, c.kind);
    EXPECT_EQ(n.index, c.index);
    EXPECT_EQ(n.temporary, c.temporary);
  }
}

// The result is the lowest index without a file in the spool, or -1 when none is missing. With two
// executables it goes from 0 to 1 to -1 as the files appear.
TEST(JobSpoolFilesTest, TheFirstMissingExecutableIsNamed) {
  TempDir dir{"jobspoolfiles"};
  ASSERT_FALSE(dir.path().empty());
  string spool(dir.path().c_str());
  Job job;
  // Key 7 gives the job000007 prefix that the partial file below spells out by hand.
  job.queueKey(7);
  Vector<string> exes;
  exes.insert(string("/bin/a"));
  exes.insert(string("/bin/b"));
  job.executables(exes);
  EXPECT_EQ(JobSpoolFiles::missingExecutable(spool, job), 0);
  write_file(JobSpoolFiles::executable(spool, 7, 0).c_str(), "a");
  EXPECT_EQ(JobSpoolFiles::missingExecutable(spool, job), 1);
  // A partial transfer is no executable.
  write_file(dir.file("job000007.ickpt.1.tmp"), "b");
  EXPECT_EQ(JobSpoolFiles::missingExecutable(spool, job), 1);
  write_file(JobSpoolFiles::executable(spool, 7, 1).c_str(), "b");
  EXPECT_EQ(JobSpoolFiles::missingExecutable(spool, job), -1);
  // With no executables listed nothing can be missing, whatever files the spool still holds.
  job.executables(Vector<string>());
  EXPECT_EQ(JobSpoolFiles::missingExecutable(spool, job), -1);
}

}  // namespace
