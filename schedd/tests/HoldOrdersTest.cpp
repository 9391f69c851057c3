// Hold orders: which steps and jobs the daemon asks the central manager to
// hold, what the parameters carry, and the order's conversation and retries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/common/CvHoldParms.h"
#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "net/PeerIdentity.h"
#include "JobSpoolWriter.h"
#include "ScheddHoldOutboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "tests/ScheddTestJobs.h"
#include "tests/ScheddTestPeer.h"
#include "sdo/testing/WireBytes.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "ScheddLockGuards.h"

namespace {
using schedd_test::Conn;
using schedd_test::int_answer;
using schedd_test::QueueRecordingDaemon;
using schedd_test::run;

// Each test has a QueueRecordingDaemon of its own, which keeps the orders for the central manager
// in d.negotiator, where holds() looks into them. A test files jobs with queued(), calls one of
// the daemon's hold or reject methods and checks the parameters that came out.
class HoldOrdersTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Running an order takes the thread control, as its queue thread would.
    if (Thread::hasControl()) Thread::loseControl();
    // The trees are cleared while the fixture still has its reference to each job. The lock is
    // released before those references are given back, so a job that ends with the last of them
    // ends outside the tree lock.
    ScheddTreeGuard treeLock(d, TracedLock::WRITE, "test");
    d.clearScheddTrees("test");
    treeLock.release();
    for (KmJob* j : jobs) j->rel_ref("test");
  }
  // A job in the daemon's trees, of the given scheduler.
  KmJob* queued(const std::string& id, const char* scheduler) {
    // The text of the step id is a temporary that lives only until the end of this statement, so
    // it can be used during the call and not later.
    KmJob* j = make_test_job(id, {(id + ".0").c_str()});
    j->schedulerId(string(scheduler));
    // Noted before the insert, so that TearDown gives the reference back even when insertJob
    // fails; the EXPECT below does not end the test.
    jobs.push_back(j);
    EXPECT_EQ(d.insertJob(j, 0), 0);
    return j;
  }
  // The hold parameters of the orders queued to the central manager.
  std::vector<CvHoldParms*> holds() {
    // The pointers are borrowed from the queued orders and no reference is taken, so they are good
    // only as long as those orders are. An order of another kind fails the test and is left out of
    // the result.
    std::vector<CvHoldParms*> out;
    for (OutboundTransAction* t : d.negotiator) {
      auto* h = dynamic_cast<ScheddHoldOutboundTransaction*>(t);
      EXPECT_NE(h, nullptr);
      if (h) out.push_back(h->hldparms);
    }
    return out;
  }
  QueueRecordingDaemon d;
  std::vector<KmJob*> jobs;
};

// An empty scheduler id counts as the daemon's own scheduler, as the built-in id does; a step of
// any other scheduler gets no order.
TEST_F(HoldOrdersTest, StepsAreHeldOnlyForThisScheduler) {
  struct Case {
    const char* scheduler;
    bool sent;
  } cases[] = {{"", true}, {"_Corvaen_scheduler_ID_", true}, {"external", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheduler);
    // Forgets the orders of the row before, so that the sizes below count this row alone. The
    // filed jobs stay, which is why each row makes a new id: host.1, host.2, host.3.
    d.forget();
    std::string id = "host." + std::to_string(++n);
    KmJob* j = queued(id, c.scheduler);
    if (!*c.scheduler) j->schedulerId(string(""));
    test_step(j, 0)->setMessages(string("rejected by node1"));
    ScheddStep* ss = d.findStep(string((id + ".0").c_str()), "test");
    ASSERT_NE(ss, nullptr);
    // holdStep is called with the step's lock held. The lock and the reference from findStep are
    // given back before the first ASSERT on the orders, which could leave the test early.
    ss->Lock("test");
    d.holdStep(ss, CV_HOLD_SYSTEM);
    ss->UnLock("test");
    ss->rel_stepRef("test");
    std::vector<CvHoldParms*> h = holds();
    ASSERT_EQ(h.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    EXPECT_EQ(d.negotiator[0]->command(), HoldCmd);
    ASSERT_EQ(h[0]->Steplist.size(), 1);
    EXPECT_EQ(std::string(h[0]->Steplist[0].c_str()), id + ".0");
    EXPECT_EQ(h[0]->Joblist.size(), 0);
    EXPECT_EQ(std::string(h[0]->Messages.c_str()), "rejected by node1");
    EXPECT_EQ(h[0]->Type, CV_HOLD_SYSTEM);
    EXPECT_EQ(h[0]->Cmd, 58);
    EXPECT_EQ(h[0]->cmdType(), CMD_FROM_SCHEDD);
    EXPECT_EQ(h[0]->Name, PeerIdentity::productAccount());
    EXPECT_GT(h[0]->Timestamp, 0);
    EXPECT_GT(h[0]->EncryptionData.size(), 0);
  }
}

// For a job in the trees the scheduler id decides and the central manager does not matter. For an
// unknown job there is no scheduler id to look at, so the order goes out only when a central
// manager is set.
TEST_F(HoldOrdersTest, JobsAreHeldWhenOursOrUnknownWithACentralManager) {
  queued("host.1", "_Corvaen_scheduler_ID_");
  queued("host.2", "external");
  struct Case {
    const char* what;
    const char* id;
    const char* cm;
    bool sent;
  } cases[] = {
      {"our job, no central manager", "host.1", "", true},
      {"another scheduler's job", "host.2", "cm.host", false},
      {"unknown job, a central manager", "host.9", "cm.host", true},
      {"unknown job, no central manager", "host.9", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d.forget();
    // The central manager stays set from row to row, so every row sets it, the empty name
    // included.
    d.managerQueues().resetCentralManager(string(c.cm));
    d.holdJob(string(c.id), CV_HOLD_USER);
    std::vector<CvHoldParms*> h = holds();
    ASSERT_EQ(h.size(), c.sent ? 1u : 0u);
    if (!c.sent) continue;
    ASSERT_EQ(h[0]->Joblist.size(), 1);
    EXPECT_EQ(std::string(h[0]->Joblist[0].c_str()), c.id);
    EXPECT_EQ(h[0]->Steplist.size(), 0);
    EXPECT_EQ(h[0]->Type, CV_HOLD_USER);
  }
}

TEST_F(HoldOrdersTest, AnUnknownHoldTypeSendsNothing) {
  auto* p = new CvHoldParms(CMD_FROM_SCHEDD);
  // The test's own reference keeps the parameters alive through the call, whatever sendHoldCmd
  // does with them; rel_ref at the end gives it back.
  p->get_ref("test");
  CaptureLog log{D_ALWAYS};
  d.sendHoldCmd(p, 7);
  EXPECT_TRUE(d.negotiator.empty());
  EXPECT_NE(log.text().find("unknown hold type 7"), std::string::npos);
  p->rel_ref("test");
}

TEST_F(HoldOrdersTest, NewFlagsKeepTheStateAndRunItsBookkeepingAgain) {
  struct Case {
    Step::state_code state;
    int rejects_after;
  };
  const Case cases[] = {{Step::STATE_REJECT_PENDING, 1}, {Step::STATE_RUNNING, 0}};
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "host.7" + std::to_string(n++);
    queued(id, "_Corvaen_scheduler_ID_");
    ScheddStep* ss = d.findStep(string((id + ".0").c_str()), "test");
    ASSERT_NE(ss, nullptr);
    ss->Lock("test");
    d.requeueStep(ss, c.state);
    // Zeroed after requeueStep, so that only the bookkeeping of requeueStepFlags shows: entering
    // REJECT_PENDING again takes the count from 0 to 1, while RUNNING leaves it at 0.
    ss->reject_count = 0;
    // Read after requeueStep, when a RUNNING step is already in the count. The same number
    // afterwards means the step was neither lost nor counted twice.
    int running = d.jobsRunning;
    // The three times differ, so that a mix-up between the user, last and system hold times would
    // show.
    d.jobControl().requeueStepFlags(ss, Step::FLAG_USER_HOLD, 11, 22, 33);
    EXPECT_EQ(ss->step->state(), c.state);
    EXPECT_EQ(ss->step->flags(), static_cast<unsigned>(Step::FLAG_USER_HOLD));
    EXPECT_EQ(ss->step->userHoldTime(), 11);
    EXPECT_EQ(ss->step->lastHoldTime(), 22);
    EXPECT_EQ(ss->step->last_system_hold_time, 33);
    EXPECT_EQ(ss->reject_count, c.rejects_after) << Step::stateName(c.state);
    EXPECT_EQ(d.jobsRunning, running) << "counted out and in again";
    ss->UnLock("test");
    ss->rel_stepRef("test");
  }
}

TEST_F(HoldOrdersTest, TheDaemonsOwnRejectAtTheLimitAsksForAHold) {
  CvCluster* cluster = CvCluster::createNew();
  CvConfig::set_this_cluster(cluster);
  // With a limit of 2 the first reject only counts and queues nothing. The second reaches the
  // limit, queues the hold and sets the count back to 0; the message still names the 2 rejects.
  cluster->set_int(CV_VarMaxJobReject, 2);
  cluster->set_int(CV_VarActionOnMaxReject, 1);
  queued("host.4", "_Corvaen_scheduler_ID_");
  ScheddStep* ss = d.findStep(string("host.4.0"), "test");
  ASSERT_NE(ss, nullptr);
  ss->Lock("test");
  d.scheddRejectStep(ss);
  EXPECT_TRUE(holds().empty()) << "below the limit";
  d.scheddRejectStep(ss);
  EXPECT_EQ(ss->reject_count, 0);
  ss->UnLock("test");
  ss->rel_stepRef("test");
  std::vector<CvHoldParms*> h = holds();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(std::string(h[0]->Steplist[0].c_str()), "host.4.0");
  EXPECT_NE(std::string(h[0]->Messages.c_str()).find("Step host.4.0 is put in hold because it has been rejected 2 time(s)."),
            std::string::npos);
  EXPECT_EQ(h[0]->Type, d.maxRejectHoldType());
  // Work left with the spool writer is waited for before the cluster, which is shared by the whole
  // process, is taken away for the next test.
  d.spool_writer->drain(5000);
  CvConfig::set_this_cluster(nullptr);
}

// The order on its stream: the command, the parameters, one int read back.
TEST_F(HoldOrdersTest, TheOrderSendsTheParametersAndGivesUpAfterFiveRetries) {
  auto make = [] {
    auto* p = new CvHoldParms(CMD_FROM_SCHEDD);
    p->Steplist.insert(string("host.3.0"));
    p->Messages = "too many rejects";
    auto* t = new ScheddHoldOutboundTransaction(p);
    return t;
  };
  {
    // The answer is 17 and the order still succeeds, so the int read back need not be 1.
    Conn conn(int_answer(17));
    ScheddHoldOutboundTransaction* t = make();
    EXPECT_EQ(t->routeFlag() & 0xffffu, static_cast<unsigned>(HoldCmd));
    EXPECT_TRUE(run(t, conn));
    // The body after the record mark and the command holds the parameters.
    std::string out = conn.peer->out;
    // Bytes 0 to 3 are the record mark and 4 to 7 the command, so the parameters start at byte 8.
    ASSERT_GT(out.size(), 8u);
    EXPECT_EQ(out.substr(4, 4), wire_bytes::ints({HoldCmd}));
    auto s = wire_bytes::decoder(out.substr(8));
    s->routeFlag(make_route_flag(CV_XactSchedd, CV_XactCM, HoldCmd));
    Element* e = nullptr;
    ASSERT_TRUE(Element::route_decode(*s, e));
    auto* got = dynamic_cast<CvHoldParms*>(e);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got->Steplist[0].c_str()), "host.3.0");
    EXPECT_EQ(std::string(got->Messages.c_str()), "too many rejects");
    release_element(e);
  }
  // Each row lets one step fail. With no answer the writes work and the read fails; with failing
  // writes an answer is ready, so the failure can only come from sending.
  struct Case {
    const char* what;
    std::string answer;
    bool fail_writes;
    const char* logged;
  } failures[] = {
      {"no answer", "", false,
       "SCHEDD_HOLD: Cannot receive acknowledgement for step host.3.0 from central manager. Will retry.\n"},
      // The stream buffers the parameters; the failed write shows at the end.
      {"record not sent", int_answer(1), true, "SCHEDD_HOLD: Error sending endofrecord for step host.3.0.\n"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.what);
    CaptureLog log{D_ALWAYS};
    Conn conn(c.answer, c.fail_writes);
    EXPECT_FALSE(run(make(), conn));
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
  }
  CaptureLog log{D_ALWAYS};
  ScheddHoldOutboundTransaction* t = make();
  // This order is never run, so the test holds it by a reference of its own while it calls reInit
  // directly. Attempts 1 to 5 are to be retried; the 6th takes the order off the queue and logs
  // that number.
  t->get_ref("test");
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(t->reInit(i), OutboundTransAction::RETRY) << i;
  EXPECT_EQ(t->reInit(6), OutboundTransAction::DEQUEUE);
  EXPECT_NE(log.text().find("SCHEDD_HOLD: Step host.3.0 tried to send to central manager 6 times. Giving up.\n"),
            std::string::npos);
  t->rel_ref("test");
}

}  // namespace
