// The step state notices to the central manager: which notice each state
// change sends, what the notice carries, the daemon's totals, and what
// sends nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CentralManagerNotices.h"
#include "JobStatusOutboundTransaction.h"
#include "KmDaemon.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "config/CvMCluster.h"
#include "fwork/AllCommands.h"
#include "tests/ScheddTestJobs.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"

namespace {

// What one notice carried.
struct Sent {
  int command;
  int completion_code;  // -1: not a completion notice
  std::string machine;  // the rejecting machine of a reject notice
  bool operator==(const Sent& o) const {
    return command == o.command && completion_code == o.completion_code && machine == o.machine;
  }
};

class CentralManagerNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    d = new KmDaemon(1);
    d->cmNotices().setSink([this](OutboundTransAction* t) {
      Sent s{t->command(), -1, ""};
      if (auto* c = dynamic_cast<CMCompletionOutboundTransaction*>(t)) s.completion_code = c->completion_code;
      if (auto* r = dynamic_cast<CMRejectOutboundTransaction*>(t)) s.machine = r->machine.c_str();
      sent.push_back(s);
      return 1;
    });
    job = make_test_job("host.1", {"host.1.0"});
    ss = new ScheddStep(test_step(job, 0));
    ss->get_stepRef("test");
  }
  void TearDown() override {
    release_test_record(ss);
    job->rel_ref("test");
    delete d;
  }

  KmDaemon* d = nullptr;
  KmJob* job = nullptr;
  ScheddStep* ss = nullptr;
  std::vector<Sent> sent;
};

using S = Step::state_code;

struct Case {
  const char* what;
  std::function<void(CentralManagerNotices&, ScheddStep*)> tell;
  std::vector<Sent> sent;
};

TEST_F(CentralManagerNoticesTest, EachStateChangeSendsItsNotice) {
  string m1("m1");
  const Case cases[] = {
      {"pending",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_PENDING, nullptr); },
       {{JobStartingCmd, -1, ""}}},
      {"running",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_RUNNING, nullptr); },
       {{JobStartedCmd, -1, ""}}},
      {"completed",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_COMPLETED, nullptr); },
       {{JobCompletedCmd, -1, ""}}},
      {"rejected, no machine",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_REJECTED, nullptr); },
       {{JobRejectedCmd, -1, ""}}},
      {"removed",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_REMOVED, nullptr); },
       {{JobRemovedCmd, -1, ""}}},
      {"vacated",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_VACATED, nullptr); },
       {{JobVacatedCmd, -1, ""}}},
      {"preempted",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_PREEMPTED, nullptr); },
       {{JobPreemptedCmd, -1, ""}}},
      {"idle sends nothing",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_IDLE, nullptr); },
       {}},
      {"started after a start",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_RUNNING, int(S::STATE_STARTING)); },
       {{JobStartedCmd, -1, ""}}},
      {"resumed after a resume pending",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) {
         n.tell(ss, S::STATE_RUNNING, int(S::STATE_RESUME_PENDING));
       },
       {{JobResumedCmd, -1, ""}}},
      {"start notice for a step not running",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_IDLE, int(S::STATE_STARTING)); },
       {}},
      {"completion code",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_COMPLETED, 7, nullptr); },
       {{JobCompletedCmd, 7, ""}}},
      {"completion of a step not completed",
       [](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_REMOVED, 7, nullptr); },
       {}},
      {"rejecting machine",
       [&m1](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_REJECTED, m1, nullptr); },
       {{JobRejectedCmd, -1, "m1"}}},
      {"reject of a step not rejected",
       [&m1](CentralManagerNotices& n, ScheddStep* ss) REQUIRES(ss) { n.tell(ss, S::STATE_VACATED, m1, nullptr); },
       {}},
  };
  for (const Case& c : cases) {
    sent.clear();
    StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
    c.tell(d->cmNotices(), ss);
    EXPECT_EQ(sent, c.sent) << c.what;
  }
}

TEST_F(CentralManagerNoticesTest, ANoticeForAnotherClusterOrSchedulerSendsNothing) {
  CvMCluster other;
  string m1("m1");
  CentralManagerNotices& n = d->cmNotices();
  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
  n.tell(ss, S::STATE_REMOVED, &other);
  n.tell(ss, S::STATE_COMPLETED, 0, &other);
  n.tell(ss, S::STATE_REJECTED, m1, &other);
  EXPECT_TRUE(sent.empty());

  job->schedulerId(string("external"));
  n.tell(ss, S::STATE_REMOVED, nullptr);
  n.tell(ss, S::STATE_RUNNING, int(S::STATE_STARTING));
  n.tell(ss, S::STATE_COMPLETED, 0, nullptr);
  n.tell(ss, S::STATE_REJECTED, m1, nullptr);
  EXPECT_TRUE(sent.empty());
}

TEST_F(CentralManagerNoticesTest, EndNoticesCountIntoTheDaemonsTotals) {
  CentralManagerNotices& n = d->cmNotices();
  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
  n.tell(ss, S::STATE_COMPLETED, 0, nullptr);
  n.tell(ss, S::STATE_COMPLETED, nullptr);
  n.tell(ss, S::STATE_REJECTED, nullptr);
  n.tell(ss, S::STATE_REMOVED, nullptr);
  n.tell(ss, S::STATE_VACATED, nullptr);
  n.tell(ss, S::STATE_VACATED, nullptr);
  n.tell(ss, S::STATE_RUNNING, int(S::STATE_STARTING));
  EXPECT_EQ(d->totalJobsCompleted, 2);
  EXPECT_EQ(d->totalJobsRejected, 1);
  EXPECT_EQ(d->totalJobsRemoved, 1);
  EXPECT_EQ(d->totalJobsVacated, 2);
}

// Without a sink and without a central manager nothing can be queued.
TEST(CentralManagerNoticesNoManagerTest, AJobUpdateWithoutCentralManagerIsLoggedAndRefused) {
  Thread::initialize();
  KmDaemon d(1);
  CaptureLog log(D_ALWAYS);
  auto* t = new JobStatusOutboundTransaction(string("host.1.0"), JobRemovedCmd);
  t->get_ref("test");
  EXPECT_EQ(d.cmNotices().queueJobUpdate(t), 0);
  EXPECT_EQ(t->display_ref(), 1);
  t->rel_ref("test");
  EXPECT_NE(log.text().find("2539-436 Cannot find central manager."), std::string::npos) << log.text();
  std::string command = "Unable to queue command (" + std::to_string(JobRemovedCmd) + ") to central manager.";
  EXPECT_NE(log.text().find(command), std::string::npos) << log.text();
}

}  // namespace
