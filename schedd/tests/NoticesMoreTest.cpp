// The job notices to the central manager (new and recurring jobs) and the
// eligibility notice to the resource manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "JobArrivedOutboundTransaction.h"
#include "JobEligibleOutboundTransaction.h"
#include "RecurringJobArrivedOutboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "tests/ScheddTestJobs.h"
#include "tests/ScheddTestPeer.h"
#include "spool/JobQueue.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/TempDir.h"

using schedd_test::Conn;
using schedd_test::QueueRecordingDaemon;
using schedd_test::record;
using schedd_test::run;
using wire_bytes::int_elem;
using wire_bytes::ints;
using wire_bytes::str_elem;

namespace {

// Both steps start on reservation c1.r.3, so a test can tell a rewritten id from an untouched one.
// The members are built before the constructor body runs, so the recording daemon and the log
// capture already exist when the job's record is made.
class JobNoticesTest : public ::testing::Test {
 protected:
  JobNoticesTest() {
    job = make_test_job("host.4", {"host.4.0", "host.4.1"});
    sj = new ScheddJob(job);
    // The test's own reference keeps the record alive while the transactions take and drop theirs;
    // the destructor gives it back.
    sj->get_jobRef("test");
    for (int i = 0; i < 2; ++i) test_step(job, i)->_reservation_id = "c1.r.3";
  }
  ~JobNoticesTest() override {
    // The record was built from the job, so it is given up first and the job after it.
    sj->rel_jobRef("test");
    job->rel_ref("test");
  }
  std::string reservationId(int i) { return test_step(job, i)->_reservation_id.c_str(); }

  QueueRecordingDaemon d;
  KmJob* job;
  ScheddJob* sj;
  CaptureLog log{D_ALWAYS};
};

// The new id is the old one up to and including its last r, then a dot and the binding number. In
// "ferret" the last r is at index 3, so binding 2 gives "ferr.2"; an id with no r, even the empty
// one, becomes "r." plus the number, and the position comes back as -1.
TEST(ReservationIdTest, NextRunKeepsWhatPrecedesTheLastR) {
  struct Case {
    const char* old_id;
    int binding;
    const char* expected;
    int loc;
  } cases[] = {
      {"c1.r.3", 42, "c1.r.42", 3}, {"server.r.17", 5, "server.r.5", 7},  // the r of the host name is not the
                                                                          // last
      {"c1.r", 8, "c1.r.8", 3},     {"ferret", 2, "ferr.2", 3},          {"c1.7", 9, "r.9", -1},
      {"", 1, "r.1", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_id);
    // No case expects -2, so a position that was never written shows up as a mismatch.
    int loc = -2;
    EXPECT_STREQ(
        RecurringJobArrivedOutboundTransaction::newReservationId(string(c.old_id), c.binding, &loc).c_str(),
        c.expected);
    EXPECT_EQ(loc, c.loc);
  }
}

TEST(ReservationIdTest, TwiceInARowReplacesOnlyTheNumber) {
  string once = RecurringJobArrivedOutboundTransaction::newReservationId(string("c1.r.3"), 11);
  string twice = RecurringJobArrivedOutboundTransaction::newReservationId(once, 12);
  EXPECT_STREQ(twice.c_str(), "c1.r.12");
  string bare = RecurringJobArrivedOutboundTransaction::newReservationId(string("c1.7"), 11);
  EXPECT_STREQ(RecurringJobArrivedOutboundTransaction::newReservationId(bare, 12).c_str(), "r.12");
}

TEST_F(JobNoticesTest, RecurringJobIsSentAndEveryStepTakesTheNewReservation) {
  auto* t = new RecurringJobArrivedOutboundTransaction(RecurringJobArrivedCmd, sj);
  EXPECT_EQ(t->routeFlag(), 0x230000ABu);
  // Binding number and acknowledgement in one record, as the central
  // manager answers.
  Conn conn(record(ints({42, 1})));
  EXPECT_EQ(run(t, conn), 1);
  EXPECT_EQ(reservationId(0), "c1.r.42");
  EXPECT_EQ(reservationId(1), "c1.r.42");
  const std::string& out = conn.peer->out;
  // The checks below index from both ends; on a shorter buffer the size minus 8 could wrap round
  // and substr would throw.
  ASSERT_GT(out.size(), 12u);
  // The command follows the first four bytes of the record.
  EXPECT_EQ(out.substr(4, 4), ints({RecurringJobArrivedCmd}));
  EXPECT_EQ(out.substr(out.size() - 8), int_elem(9)) << "the ending integer closes the record";
  // No job queue: each step's store fails and the walk goes on.
  for (const char* sid : {"host.4.0", "host.4.1"})
    EXPECT_NE(
        log.text().find(std::string("RES: RecurringJobArrivedOutboundTransaction: JobQueue update failed for "
                                    "Step ") +
                        sid + ".\n"),
        std::string::npos)
        << log.text();
}

// The binding is applied to the steps before the acknowledgement is read. A try that fails between
// the two therefore leaves c1.r.42 behind, while one that fails earlier leaves c1.r.3. A later try
// replaces the number again instead of adding to it.
TEST_F(JobNoticesTest, RecurringAnswerThatCannotBeReadFailsTheTry) {
  struct Case {
    const char* name;
    std::string answer;
    const char* id_after;
    const char* logged;
  } cases[] = {
      {"no answer", "", "c1.r.3",
       "stepsHaveTerminated: Cannot receive binding oid for job host.4 from CM Will retry.\n"},
      {"binding without acknowledgement", record(ints({42})), "c1.r.42",
       "stepsHaveTerminated: Cannot receive acknowledgement for job host.4 from CM Will retry.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // The case before may have rewritten the ids, so each case puts them back.
    for (int i = 0; i < 2; ++i) test_step(job, i)->_reservation_id = "c1.r.3";
    Conn conn(c.answer);
    EXPECT_EQ(run(new RecurringJobArrivedOutboundTransaction(RecurringJobArrivedCmd, sj), conn), 0);
    EXPECT_EQ(reservationId(0), c.id_after);
    EXPECT_EQ(reservationId(1), c.id_after);
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
  }
}

TEST_F(JobNoticesTest, RecurringJobsStepsAreStoredWithTheNewReservation) {
  TempDir dir("recurspool");
  CvCluster* cluster = CvCluster::createNew();
  CvConfig::set_this_cluster(cluster);
  // The spool directory goes into the cluster configuration before init_spool and createJobQueue
  // are called; a null from the latter counts as success here.
  cluster->set_string(CV_VarCvClusterSpoolDirectory, string(dir.path().c_str()));
  ASSERT_TRUE(d.init_spool());
  ASSERT_EQ(d.createJobQueue(), nullptr);
  // The job is given its key and stored before the notice runs, so the stores made for each step
  // have a queued job to work on.
  job->queueKey(7);
  ASSERT_EQ(d.jobQueue->store(*job), 0);

  Conn conn(record(ints({42, 1})));
  EXPECT_EQ(run(new RecurringJobArrivedOutboundTransaction(RecurringJobArrivedCmd, sj), conn), 1);
  EXPECT_EQ(log.text().find("JobQueue update failed"), std::string::npos) << log.text();

  // The scan callback captures nothing, so it can't name the local vector. A static pointer can be
  // used without a capture and leads it there.
  static std::vector<std::string>* seen;
  std::vector<std::string> ids;
  seen = &ids;
  ASSERT_EQ(d.jobQueue->scan([](Job* j) {
    Job::cursor_t c = nullptr;
    for (Step* s = j->getFirstJobStep(c); s; s = j->getNextJobStep(c))
      seen->push_back(s->_reservation_id.c_str());
    // The callback owns the job it is handed. The ids were copied into strings first, so they
    // outlive it.
    delete j;
    return 0;
  }),
            1);
  EXPECT_EQ(ids, (std::vector<std::string>{"c1.r.42", "c1.r.42"}));
  // The queue goes while its directory still exists, and the pointer is cleared so the daemon is
  // not left with a dead one. The cluster is process-wide state and is unset for the tests that
  // follow.
  delete d.jobQueue;
  d.jobQueue = nullptr;
  CvConfig::set_this_cluster(nullptr);
}

// The argument of reInit is the number of failed tries so far: 1 to 5 answer RETRY, 6 answers
// DEQUEUE. The reset is queued at the sixth failure and not before.
TEST_F(JobNoticesTest, JobNoticesGiveUpAtTheSixthFailedTryWithOneReset) {
  struct Case {
    const char* name;
    JobArrivalNoticeOutboundTransaction* t;
    const char* giving_up;
    const char* queuing;
  } cases[] = {
      {"new job", new JobArrivedOutboundTransaction(JobNewCmd, sj),
       "JOB_NEW(virtual int JobArrivedOutboundTransaction::reInit(int)): Job host.4 tried to send to central "
       "manager 6 times. Giving up.\n",
       "JOB_NEW(virtual int JobArrivedOutboundTransaction::reInit(int)): Queuing ResetCMOutboundTransaction "
       "to "
       "central manager.\n"},
      {"recurring job", new RecurringJobArrivedOutboundTransaction(RecurringJobArrivedCmd, sj),
       "stepsHaveTerminated(virtual int RecurringJobArrivedOutboundTransaction::reInit(int)): Job host.4 "
       "tried to "
       "send to central manager 6 times. Giving up.\n",
       "stepsHaveTerminated(virtual int RecurringJobArrivedOutboundTransaction::reInit(int)): Queuing "
       "ResetCMOutboundTransaction to central manager.\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // Forgetting what the first notice queued lets the second one's count start from zero.
    d.forget();
    // This reference keeps the notice alive through six tries driven by hand; it is dropped at the
    // end of the case.
    c.t->get_ref(nullptr);
    for (int failed = 1; failed <= 6; ++failed) {
      // Each try fails: nobody answers.
      Conn conn;
      EXPECT_EQ(c.t->executeCommand(&conn.stream), 0);
      int answer = c.t->reInit(failed);
      EXPECT_EQ(answer, failed < 6 ? OutboundTransAction::RETRY : OutboundTransAction::DEQUEUE) << failed;
      EXPECT_EQ(QueueRecordingDaemon::commands(d.negotiator).size(), failed < 6 ? 0u : 1u) << failed;
    }
    EXPECT_EQ(QueueRecordingDaemon::commands(d.negotiator), std::vector<int>{ScheddResetCmd});
    EXPECT_NE(log.text().find(c.giving_up), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(c.queuing), std::string::npos) << log.text();
    c.t->rel_ref(nullptr);
  }
  // A notice that kept its job reference after its release would leave the count above 2.
  EXPECT_EQ(job->display_ref(), 2) << "each notice gave its job reference back";
}

TEST_F(JobNoticesTest, NewJobIsSentAndAcknowledged) {
  Conn conn(schedd_test::int_answer(1));
  EXPECT_EQ(run(new JobArrivedOutboundTransaction(JobNewCmd, sj), conn), 1);
  EXPECT_EQ(conn.peer->out.substr(4, 4), ints({JobNewCmd}));
  EXPECT_EQ(conn.peer->out.substr(conn.peer->out.size() - 8), int_elem(9));
  // The answer has been read to its last byte.
  EXPECT_EQ(conn.peer->pos, conn.peer->in.size());
}

class EligibleNoticeTest : public ::testing::Test {
 protected:
  EligibleNoticeTest() {
    job = make_test_job("host.5", {"host.5.0"});
    ss = new ScheddStep(test_step(job, 0));
    ss->get_stepRef("test");
  }
  ~EligibleNoticeTest() override {
    // One test gives this reference back itself and sets the pointer to null; without the check it
    // would be released twice.
    if (ss) ss->rel_stepRef("test");
    job->rel_ref("test");
  }
  KmJob* job;
  ScheddStep* ss;
};

TEST_F(EligibleNoticeTest, StepIdAndEligibilityTimeGoOutAndNothingIsRead) {
  test_step(job, 0)->eligibilityTime(1700000000);
  auto* t = new JobEligibleOutboundTransaction(ss);
  EXPECT_EQ(t->routeFlag(), 0x2C0000EBu);
  // Nine failures still mean another try: this notice has no limit at six as the job notices have.
  EXPECT_EQ(t->reInit(9), OutboundTransAction::RETRY);
  CaptureLog log(D_FULLDEBUG);
  Conn conn(schedd_test::int_answer(5));
  EXPECT_EQ(run(t, conn), 1);
  // The whole output is compared, so an extra closing integer like that of the job notices would
  // fail here.
  EXPECT_EQ(conn.peer->out,
            record(ints({JobEligibleCmd}) + wire_bytes::xstr("host.5.0") + ints({1700000000})));
  EXPECT_EQ(conn.peer->pos, 0u) << "no answer is read";
  EXPECT_NE(log.text().find("Sent JOB_ELIGIBLE_TIME (235) for host.5.0\n"), std::string::npos) << log.text();
}

TEST_F(EligibleNoticeTest, FailedSendNamesTheResourceManagersMachine) {
  Machine* dest = new Machine("resmgr.host");
  dest->get_ref("test");
  auto* t = new JobEligibleOutboundTransaction(ss);
  t->setDestination(dest);
  CaptureLog log(D_ALWAYS);
  Conn conn("", true);
  EXPECT_EQ(run(t, conn), 0);
  EXPECT_NE(log.text().find("Cannot send JOB_ELIGIBLE_TIME data to resmgr on resmgr.host\n"),
            std::string::npos)
      << log.text();
  dest->rel_ref("test");
}

// Two separate things are followed: the count of active transactions, which goes up on enqueued
// and down on dequeued, and the reference on the step, which lasts until the notice itself is
// gone.
TEST_F(EligibleNoticeTest, NoticeHoldsItsStepAndIsListedWhileQueued) {
  auto* t = new JobEligibleOutboundTransaction(ss);
  t->get_ref(nullptr);
  t->enqueued(nullptr);
  EXPECT_EQ(ss->activeTransactionCount(), 1);
  t->dequeued();
  EXPECT_EQ(ss->activeTransactionCount(), 0);
  CaptureLog log(D_ALWAYS);
  // The capture is already open, so a step record deleted too early would leave its line in the
  // log.
  ss->rel_stepRef("test");
  ss = nullptr;
  EXPECT_EQ(log.text(), "") << "the notice still holds the step";
  // Dropping the last reference to the notice releases its hold on the step, and that deletes the
  // record.
  t->rel_ref(nullptr);
  EXPECT_NE(log.text().find("JobEligibleOutboundTransaction: Step host.5.0 stepRef count decremented to 0. "
                            "ScheddStep deleted.\n"),
            std::string::npos)
      << log.text();
}

}  // namespace
