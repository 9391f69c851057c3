#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "history/JobHistoryFile.h"
#include "schedd/KmDaemon.h"
#include "schedd/KmJob.h"
#include "schedd/KmStep.h"
#include "schedd/ScheddStep.h"
#include "schedd/tests/ScheddTestJobs.h"
#include "sdo/CvStream.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/testing/TempDir.h"

namespace {

// The step ids of each record of a job history file.
std::vector<std::string> record_steps(const std::string& path) {
  std::vector<std::string> out;
  FileDesc* fd = FileDesc::open(path.c_str(), O_RDONLY);
  if (!fd) return out;
  CvStream s(fd);
  while (Job* j = JobHistoryFile::readRecord(s)) {
    Job::cursor_t c = nullptr;
    for (Step* st = j->getFirstJobStep(c); st; st = j->getNextJobStep(c)) out.push_back(st->id().c_str());
    release_element(j);
  }
  return out;
}

class KmDaemonHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
    d = new KmDaemon(1);
    d->accountingFlags = HistoryFile::A_ON;
    d->jobHistory = new JobHistoryFile(string(path().c_str()), d->accountingFlags);
    job = make_test_job("host.1", {"host.1.0", "host.1.1", "host.1.2"});
    for (int i = 0; i < 3; ++i) {
      test_step(job, i)->acctFlags(Step::ACCTING_ON);
      test_step(job, i)->state(Step::STATE_COMPLETED);
    }
  }
  void TearDown() override {
    job->rel_ref("test");
    d->closeHistoryFiles();
    delete d;
  }
  std::string path() const { return dir.file("history"); }
  // appendStepHistory for step i, under its step lock.
  int append(int i, int ss_flags = 0) {
    auto* ss = new ScheddStep(test_step(job, i));
    ss->get_stepRef("test");
    ss->flags |= ss_flags;
    ss->Lock("test");
    int rc = d->appendStepHistory(ss);
    ss->UnLock("test");
    ss->rel_stepRef("test");
    return rc;
  }

  TempDir dir{"scheddhist"};
  KmDaemon* d = nullptr;
  KmJob* job = nullptr;
};

TEST_F(KmDaemonHistoryTest, AnEndedStepIsWrittenOnceAndOnlyWithAccountingOn) {
  struct Case {
    const char* what;
    int step;
    int step_acct;
    int daemon_acct;
    int ss_flags;
    int written;
    bool flagged;
  } cases[] = {
      {"accounting on", 0, Step::ACCTING_ON, HistoryFile::A_ON, 0, 1, true},
      {"already written", 0, Step::ACCTING_ON, HistoryFile::A_ON, 0, 0, true},
      {"step without accounting", 1, 0, HistoryFile::A_ON, 0, 0, false},
      {"daemon accounting off", 1, Step::ACCTING_DETAIL, 0, 0, 0, false},
      {"read back from the spool", 2, Step::ACCTING_ON, HistoryFile::A_ON, INITIALIZING, 0, true},
  };
  for (const Case& c : cases) {
    test_step(job, c.step)->acctFlags(c.step_acct);
    d->accountingFlags = c.daemon_acct;
    EXPECT_EQ(append(c.step, c.ss_flags), c.written) << c.what;
    EXPECT_EQ(test_step(job, c.step)->history_written, c.flagged) << c.what;
  }
  EXPECT_EQ(record_steps(path()), std::vector<std::string>{"host.1.0"});
}

TEST_F(KmDaemonHistoryTest, TerminatingAJobWritesItsUnwrittenSteps) {
  ASSERT_EQ(append(1), 1);
  test_step(job, 2)->acctFlags(0);
  d->appendJobHistory(job);
  d->appendJobHistory(job);
  EXPECT_EQ(record_steps(path()), (std::vector<std::string>{"host.1.1", "host.1.0"}));
}

TEST_F(KmDaemonHistoryTest, AnUnwritableHistoryStopsTheAppends) {
  delete d->jobHistory;
  d->jobHistory = new JobHistoryFile(string(dir.file("nodir/history").c_str()), d->accountingFlags);
  EXPECT_EQ(append(0), 0);
  EXPECT_FALSE(test_step(job, 0)->history_written);
  EXPECT_EQ(d->accountingFlags & HistoryFile::A_ON, 0);
  EXPECT_EQ(append(0), 0) << "accounting stays off until the next configuration read";
}

}  // namespace
