// The notices to the listener of an interactive job on its submit host
// (APIEventCmd 29): what tellAPI and tellISS queue and where, what a notice
// sends, how often it is tried, and what the end of a no-allocate step's
// notice does to its job and step.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "job/Status.h"
#include "APINotifyOutboundTransaction.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "PxrEventOutboundTransaction.h"
#include "RecordLockGuards.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "tests/FiledStepFixture.h"
#include "tests/ScheddTestJobs.h"
#include "tests/ScheddTestPeer.h"
#include "sdo/testing/WireBytes.h"
#include "util/testing/CaptureLog.h"

namespace {

using wire_bytes::xstr;

// Keeps what is queued to the listeners instead of sending it.
class ApiDaemon : public schedd_test::QueueRecordingDaemon {
 public:
  struct Queued {
    std::string host;
    int port;
    OutboundTransAction* t;
  };
  ~ApiDaemon() override { forgetApi(); }
  int queueToAPI(const string& host, int port, OutboundTransAction* t) override {
    t->get_ref(nullptr);
    queued.push_back({host.c_str(), port, t});
    return 1;
  }
  void forgetApi() {
    std::vector<Queued> held;
    held.swap(queued);
    for (Queued& q : held) q.t->rel_ref(nullptr);
  }
  std::vector<Queued> queued;
};

class ApiNoticesTest : public schedd_test::FiledStepTest<ApiDaemon> {
 protected:
  void SetUp() override {
    makeJob("host.8", "host.8.0");
    job->stepType(Job::INTERACTIVE);
    job->submitHost(string("127.0.0.3"));
    job->apiPort(4711);
    for (const char* name : {"127.0.0.2", "127.0.0.3"}) addMachine(name, statusIn(Status::STATE_RUNNING));
    step->state(Step::STATE_RUNNING);
    ASSERT_NO_FATAL_FAILURE(fileJob());
  }
  void TearDown() override {
    // The notices hold the step: they go before the job.
    d.forgetApi();
    FiledStepTest::TearDown();
  }
};

TEST_F(ApiNoticesTest, TellApiQueuesAStateNoticeFromTheSchedulerToTheApiAtTheJobsPort) {
  int refs = ss->display_ref();
  ss->Lock("test");
  d.tellAPI(ss);
  ss->UnLock("test");
  ASSERT_EQ(d.queued.size(), 1u);
  EXPECT_EQ(d.queued[0].host, "127.0.0.3");
  EXPECT_EQ(d.queued[0].port, 4711);
  OutboundTransAction* t = d.queued[0].t;
  EXPECT_EQ(t->command(), APIEventCmd);
  EXPECT_EQ(t->routeFlag(), make_route_flag(CV_XactSchedd, CV_XactAPI, APIEventCmd));
  EXPECT_EQ(ss->display_ref(), refs + 1) << "the notice holds the step";
  d.forgetApi();
  EXPECT_EQ(ss->display_ref(), refs) << "and lets it go with its end";
}

TEST_F(ApiNoticesTest, NoticeWithoutListenerIsOnlyLogged) {
  struct Case {
    const char* host;
    int port;
  };
  // The end of the unsent no-allocate notice finds nothing to remove.
  step->machineStatus("127.0.0.3")->_state = Status::STATE_COMPLETED;
  for (const Case& c : {Case{"", 4711}, Case{"127.0.0.3", 0}}) {
    job->submitHost(string(c.host));
    job->apiPort(c.port);
    CaptureLog log(D_ALWAYS);
    ss->Lock("test");
    d.tellAPI(ss);
    d.tellISS(ss);
    ss->UnLock("test");
    EXPECT_TRUE(d.queued.empty()) << c.host << ":" << c.port;
    EXPECT_NE(log.text().find("tellAPI: Unable to send state RUNNING to " + std::string(c.host) + "."),
              std::string::npos);
    EXPECT_NE(log.text().find("tellISS: Unable to queue APINotifyOutboundTx to " + std::string(c.host) + "."),
              std::string::npos);
  }
}

TEST_F(ApiNoticesTest, NoticeSendsJobIdStepIdAndTheStepThenReadsOneInt) {
  ss->Lock("test");
  auto* t = new PxrEventOutboundTransaction(ss, d);
  ss->UnLock("test");
  t->routeDaemons(CV_XactSchedd, CV_XactAPI);
  schedd_test::Conn c(schedd_test::int_answer(1));
  EXPECT_EQ(schedd_test::run(t, c), 1);
  const std::string ids = xstr("host.8") + xstr("host.8.0");
  EXPECT_NE(c.peer->out.find(ids), std::string::npos) << "job id, then step id";
  EXPECT_GT(c.peer->out.size(), ids.size() + 8) << "the step follows";
  EXPECT_EQ(c.peer->pos, c.peer->in.size()) << "the acknowledgement is read";

  // A listener that never answers fails the try.
  ss->Lock("test");
  auto* silent = new PxrEventOutboundTransaction(ss, d);
  ss->UnLock("test");
  schedd_test::Conn none("");
  EXPECT_EQ(schedd_test::run(silent, none), 0);
}

TEST_F(ApiNoticesTest, ThreeFailedTriesRetryTwiceThenCancel) {
  ss->Lock("test");
  auto* t = new PxrEventOutboundTransaction(ss, d);
  ss->UnLock("test");
  t->get_ref("test");
  CaptureLog log(D_ALWAYS);
  EXPECT_EQ(t->reInit(1), OutboundTransAction::RETRY);
  EXPECT_EQ(t->reInit(2), OutboundTransAction::RETRY);
  EXPECT_EQ(t->reInit(3), OutboundTransAction::DEQUEUE);
  std::string text = log.text();
  auto count = [&](const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(
      count("API_EVENT: Step host.8.0 cannot notify API on 127.0.0.3 port 4711. Retrying notification."), 2);
  EXPECT_EQ(
      count("API_EVENT: Maximum retries exceeded for step host.8.0 on 127.0.0.3 to port 4711. Cancelling "
            "notification."),
      1);
  t->rel_ref("test");
}

TEST_F(ApiNoticesTest, NoticeOfAStepWithoutJobSendsNothing) {
  ss->Lock("test");
  auto* t = new PxrEventOutboundTransaction(ss, d);
  ss->UnLock("test");
  step->attachTo(nullptr);
  schedd_test::Conn c;
  t->get_ref("test");
  t->do_command();
  EXPECT_EQ(t->getStatus(), 1) << "nothing to tell is no failure";
  EXPECT_TRUE(c.peer->out.empty());
  step->attachTo(job);
  t->rel_ref("test");
}

TEST_F(ApiNoticesTest, EndOfANoAllocateNoticeEndsTheStepOnlyOnASubmitHostOfTheStep) {
  struct Case {
    const char* submit_host;
    int received_complete;
  };
  for (const Case& c : {Case{"127.0.0.9", 0}, Case{"127.0.0.3", 1}}) {
    job->submitHost(string(c.submit_host));
    ss->schedd_job->receivedComplete = 0;
    // Already completed there: the forced removal has nothing to start.
    step->machineStatus("127.0.0.3")->_state = Status::STATE_COMPLETED;
    ss->Lock("test");
    auto* t = new APINotifyOutboundTransaction(ss, d);
    t->get_ref("test");
    t->rel_ref("test");
    ss->UnLock("test");
    EXPECT_EQ(ss->schedd_job->receivedComplete, c.received_complete) << c.submit_host;
  }
}

// Besides its state changes, the submitting program of an interactive step
// hears of its resume and, for a step that allocates no nodes, of the start
// order that no execution daemon gets.
TEST_F(ApiNoticesTest, ResumeAndANoAllocateStartAreToldToTheSubmittingProgram) {
  // The end of a no-allocate notice removes the step from a submit host
  // that is one of its machines; this one is not.
  job->submitHost(string("127.0.0.9"));
  CaptureLog log(D_TRANSACTION | D_COMMAND_TRACE);
  ss->Lock("test");
  d.cmNotices().tell(ss, Step::STATE_RUNNING, int(Step::STATE_STARTING));
  EXPECT_TRUE(d.queued.empty()) << "a first start is told by the start path, not by the notice";
  d.cmNotices().tell(ss, Step::STATE_RUNNING, int(Step::STATE_RESUME_PENDING));
  ss->UnLock("test");
  ASSERT_EQ(d.queued.size(), 1u);
  EXPECT_EQ(dynamic_cast<APINotifyOutboundTransaction*>(d.queued[0].t), nullptr) << "a state notice";
  EXPECT_NE(log.text().find("doTellCM: (host.8.0)JOB_RESUMED to CM"), std::string::npos) << log.text();

  d.forgetApi();
  step->setFlag(Step::FLAG_NO_ALLOCATE);
  ss->Lock("test");
  d.sendStartOrders(ss, step);
  ss->UnLock("test");
  ASSERT_EQ(d.queued.size(), 1u);
  EXPECT_NE(dynamic_cast<APINotifyOutboundTransaction*>(d.queued[0].t), nullptr);
  EXPECT_EQ(d.queued[0].port, 4711);
  EXPECT_NE(log.text().find("JOB_START: Step host.8.0 starting remove for NO_ALLOCATE job."),
            std::string::npos);
  EXPECT_NE(log.text().find("tellISS: Sending APINotifyOutboundTx to 127.0.0.9."), std::string::npos);

  // A batch step that allocates no nodes has no one to tell.
  d.forgetApi();
  job->stepType(Job::BATCH);
  ss->Lock("test");
  d.sendStartOrders(ss, step);
  ss->UnLock("test");
  EXPECT_TRUE(d.queued.empty());
}

// The daemon's own refusal of an interactive step ends it as not run,
// counted out of the state it had: a step left counted as pending would
// keep a draining daemon from ever becoming drained.
TEST_F(ApiNoticesTest, ARefusedInteractiveStepIsNotRunAndCountedOut) {
  // The daemon outlives the test's body: the sink owns what it records.
  auto sent = std::make_shared<std::vector<int>>();
  d.cmNotices().setSink([sent](OutboundTransAction* t) {
    sent->push_back(t->command());
    return 1;
  });
  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
  d.requeueStep(ss, Step::STATE_PENDING);
  EXPECT_FALSE(d.scheddIsIdle());
  int not_run = d.jobsNotRun;
  d.scheddRejectStep(ss);
  stepHold.release();
  EXPECT_EQ(step->state(), Step::STATE_NOTRUN);
  EXPECT_EQ(d.jobsPending, 0);
  EXPECT_EQ(d.jobsNotRun, not_run + 1);
  EXPECT_TRUE(d.scheddIsIdle());
  EXPECT_EQ(*sent, std::vector<int>{JobRemovedCmd});
  ASSERT_EQ(d.queued.size(), 1u) << "the submitting program is told";
  EXPECT_EQ(d.queued[0].t->command(), APIEventCmd);
}

}  // namespace
