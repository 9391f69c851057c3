// A job that is not run after all (its delegated credentials could not be
// had, or its record vanished from the job tree): every step ends not run
// with the reason, the central manager is not told, and the interactive
// submitter's listener is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "fwork/AllCommands.h"
#include "net/OutboundTransAction.h"
#include "tests/FiledStepFixture.h"
#include "tests/ScheddTestPeer.h"

namespace {

class ListenerDaemon : public schedd_test::QueueRecordingDaemon {
 public:
  struct Queued {
    std::string host;
    int port;
    int command;
    int state;  // the step's state when queued
  };
  int queueToAPI(const string& host, int port, OutboundTransAction* t) override {
    queued.push_back({host.c_str(), port, t->command(), step ? step->state() : -1});
    return 0;  // the caller keeps and drops its reference
  }
  std::vector<Queued> queued;
  Step* step = nullptr;
};

class NotRunNoticeTest : public schedd_test::FiledStepTest<ListenerDaemon> {};

TEST_F(NotRunNoticeTest, EveryStepEndsNotRunAndTheSubmitterIsTold) {
  job = make_test_job("host.9", {"host.9.0", "host.9.1"});
  step = test_step(job, 0);
  job->stepType(Job::INTERACTIVE);
  job->submitHost(string("127.0.0.5"));
  job->apiPort(4712);
  ASSERT_NO_FATAL_FAILURE(fileJob());
  d.step = step;
  const int idle = d.jobsIdle, not_run = d.jobsNotRun;
  string why("Unable to find recently arrived job host.9[x] in job tree.");
  d.dontRun(job, why);
  ASSERT_EQ(d.queued.size(), 2u) << "one notice per step";
  for (int i = 0; i < 2; ++i) {
    KmStep* s = test_step(job, i);
    EXPECT_EQ(s->state(), Step::STATE_NOTRUN);
    EXPECT_EQ(s->completionCode(), 1002);
    EXPECT_EQ(s->startTime(), 0);
    string text;
    EXPECT_NE(std::string(s->getMessages(text).c_str()).find(why.c_str()), std::string::npos);
    ScheddStep* rec = d.findStep(s->id(), "test");
    ASSERT_NE(rec, nullptr);
    EXPECT_TRUE(rec->flags & DONT_TELL_NEGOTIATOR) << "the central manager is not told";
    rec->rel_stepRef("test");
    EXPECT_EQ(d.queued[i].host, "127.0.0.5");
    EXPECT_EQ(d.queued[i].port, 4712);
    EXPECT_EQ(d.queued[i].command, APIEventCmd);
  }
  EXPECT_EQ(d.queued[0].state, Step::STATE_NOTRUN) << "the notice says not run";
  // Counted out of idle and into not run, or a draining daemon never drains.
  EXPECT_EQ(d.jobsIdle, idle - 2);
  EXPECT_EQ(d.jobsNotRun, not_run + 2);
}

}  // namespace
