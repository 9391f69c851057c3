/*
 * Checks how a KmDaemon files ended steps in the job history, by reading the file back and
 * comparing the step ids found there. The fixture supplies a daemon with accounting on and one job
 * of three completed steps. Steps go in singly through append(), which wraps appendStepHistory in
 * the step lock, or as a whole job through appendJobHistory. The tests hold the step's own mark,
 * historyWritten(), against the records on disk, also after the job has passed through the spool
 * encoding.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "history/JobHistoryFile.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "tests/ScheddTestJobs.h"
#include "sdo/CvStream.h"
#include "spool/ObjectQueue.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/testing/TempDir.h"

namespace {

// The step ids of each record of a job history file.
std::vector<std::string> record_steps(const std::string& path) {
  // A file that cannot be opened gives an empty list, just like a file without records, so a test
  // expecting ids fails in its comparison.
  std::vector<std::string> out;
  FileDesc* fd = FileDesc::open(path.c_str(), O_RDONLY);
  if (!fd) return out;
  CvStream s(fd);
  // Ids are collected in file order, so the expected lists also check the order of writing.
  while (Job* j = JobHistoryFile::readRecord(s)) {
    Job::cursor_t c = nullptr;
    for (Step* st = j->getFirstJobStep(c); st; st = j->getNextJobStep(c)) out.push_back(st->id().c_str());
    // The ids were copied into std::string above, so none of them points into the job released
    // here.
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
    // Set before the history file is made, because its constructor is given these flags.
    d->accountingFlags = HistoryFile::A_ON;
    d->jobHistory = new JobHistoryFile(string(path().c_str()), d->accountingFlags);
    job = make_test_job("host.1", {"host.1.0", "host.1.1", "host.1.2"});
    for (int i = 0; i < 3; ++i) {
      // Each step starts out fit to be written; a test that wants one skipped takes its accounting
      // away.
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
  int append(int i, int ss_flags = 0) { return append(test_step(job, i), ss_flags); }
  // The flags go in before the lock is taken, so appendStepHistory already sees them. The "test"
  // reference keeps ss alive until after UnLock. The result is the number the tests compare: 1
  // when a record was written, 0 when not.
  int append(KmStep* step, int ss_flags) {
    auto* ss = new ScheddStep(step);
    ss->get_stepRef("test");
    ss->flags |= ss_flags;
    ss->Lock("test");
    int rc = d->appendStepHistory(ss);
    ss->UnLock("test");
    ss->rel_stepRef("test");
    return rc;
  }
  // The job as the spool gives it back (the caller releases it).
  KmJob* through_the_spool() {
    std::string bytes;
    // EXPECT is used because ASSERT cannot return from a function with a value. On failure the
    // caller gets null and has to check for it.
    EXPECT_TRUE(ObjectQueue::encodeObject(job, bytes));
    auto* back = dynamic_cast<KmJob*>(ObjectQueue::decodeObject(bytes));
    EXPECT_NE(back, nullptr);
    if (back) back->get_ref("test");
    return back;
  }

  // Destroyed with the fixture, and so only after TearDown has closed the history files.
  TempDir dir{"scheddhist"};
  KmDaemon* d = nullptr;
  KmJob* job = nullptr;
};

// The rows build on one another, sharing one job and one file. The second is refused because the
// first wrote step 0. Step 1 is held back first by its own flag and then by the daemon's, and step
// 2 goes in despite INITIALIZING.
TEST_F(KmDaemonHistoryTest, AnEndedStepIsWrittenOnceAndOnlyWithAccountingOn) {
  struct Case {
    const char* what;
    int step;
    int step_acct;
    int daemon_acct;
    int ss_flags;
    int written;
  } cases[] = {
      {"accounting on", 0, Step::ACCTING_ON, HistoryFile::A_ON, 0, 1},
      {"already written", 0, Step::ACCTING_ON, HistoryFile::A_ON, 0, 0},
      {"step without accounting", 1, 0, HistoryFile::A_ON, 0, 0},
      {"daemon accounting off", 1, Step::ACCTING_DETAIL, 0, 0, 0},
      {"ended while the daemon is still starting", 2, Step::ACCTING_ON, HistoryFile::A_ON, INITIALIZING, 1},
  };
  for (const Case& c : cases) {
    // Both switches are set anew for each row, since the fourth leaves the daemon's off and the
    // fifth needs it on.
    test_step(job, c.step)->acctFlags(c.step_acct);
    d->accountingFlags = c.daemon_acct;
    EXPECT_EQ(append(c.step, c.ss_flags), c.written) << c.what;
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(test_step(job, i)->historyWritten(), i != 1) << "step " << i;
  EXPECT_EQ(record_steps(path()), (std::vector<std::string>{"host.1.0", "host.1.2"}));
}

TEST_F(KmDaemonHistoryTest, AStepReadBackFromTheSpoolKnowsWhetherItsRecordWasWritten) {
  // Written before the job is encoded, so the copy should carry a set mark for step 0 and a clear
  // one for step 1.
  ASSERT_EQ(append(0), 1);
  KmJob* back = through_the_spool();
  ASSERT_NE(back, nullptr);
  struct Case {
    int step;
    int written_before;
    int written_now;
  } cases[] = {{0, 1, 0}, {1, 0, 1}};
  // The decoded steps are objects of their own, so only the encoded mark can stop a second record.
  // Step 0 comes back with 1 and adds nothing; step 1 comes back with 0 and is written now.
  for (const Case& c : cases) {
    KmStep* s = test_step(back, c.step);
    ASSERT_NE(s, nullptr) << c.step;
    EXPECT_EQ(s->historyWritten(), c.written_before) << c.step;
    // As the spool recovery files it.
    EXPECT_EQ(append(s, INITIALIZING), c.written_now) << c.step;
    EXPECT_EQ(s->historyWritten(), 1) << c.step;
  }
  back->rel_ref("test");
  EXPECT_EQ(record_steps(path()), (std::vector<std::string>{"host.1.0", "host.1.1"}));
}

TEST_F(KmDaemonHistoryTest, TerminatingAJobWritesItsUnwrittenSteps) {
  // Step 1 is already on file and step 2 loses its accounting, which leaves step 0 for
  // appendJobHistory. The file therefore reads host.1.1, host.1.0, and the second call adds
  // nothing.
  ASSERT_EQ(append(1), 1);
  test_step(job, 2)->acctFlags(0);
  d->appendJobHistory(job);
  d->appendJobHistory(job);
  EXPECT_EQ(record_steps(path()), (std::vector<std::string>{"host.1.1", "host.1.0"}));
}

TEST_F(KmDaemonHistoryTest, AnUnwritableHistoryStopsTheAppends) {
  delete d->jobHistory;
  // The directory "nodir" does not exist, so the file cannot be created. The failed append must
  // leave the step unmarked and clear A_ON in the daemon.
  d->jobHistory = new JobHistoryFile(string(dir.file("nodir/history").c_str()), d->accountingFlags);
  EXPECT_EQ(append(0), 0);
  EXPECT_EQ(test_step(job, 0)->historyWritten(), 0);
  EXPECT_EQ(d->accountingFlags & HistoryFile::A_ON, 0);
  EXPECT_EQ(append(0), 0) << "accounting stays off until the next configuration read";
}

}  // namespace
