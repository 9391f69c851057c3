// A step of a parallel mode that no manager of the starter runs (PVM, NQS,
// MPICH): it gets no manager of its own, but one that rejects it, with a
// message naming the mode; the rejection ends the step as REJECTED with
// that message, on the road's thread under the starter's lock, as a step
// refused at the start of its road ends.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "job/Job.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/TaskInstance.h"
#include "job/tests/JobTestSupport.h"
#include "JobMgr.h"
#include "JobMgrChoice.h"
#include "net/LocalHost.h"
#include "LockedDispatch.h"
#include "StatusMgr.h"
#include "thread/Thread.h"
#include "util/testing/Eventually.h"

namespace {

Job* job_of_mode(int mode) {
  Job* j = jobtest::make_job(1, 1, 1);
  j->get_ref("test");
  Job::cursor_t c = nullptr;
  j->getFirstJobStep(c)->mode(static_cast<Step::parallel_mode>(mode));
  return j;
}

// The step's end (where the epilogs would begin) is only counted.
class EndCountingMgr : public JobMgr {
 public:
  EndCountingMgr() : JobMgr(job_of_mode(Step::PVM)) { comp_name = "Corva_starter"; }
  int jobType() override { return 0; }
  void cleanupJob() override { ++cleanups; }
  std::atomic<int> cleanups{0};
};

TEST(JobMgrRejectTest, AModeWithoutAManagerGetsOneThatRejectsItNamingTheMode) {
  Thread::initialize();
  const struct {
    int mode;
    const char* name;
  } cases[] = {{Step::PVM, "PVM"}, {Step::NQS, "NQS"}, {Step::MPICH, "MPICH"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Job* j = job_of_mode(c.mode);
    EXPECT_EQ(choose_job_mgr(j), nullptr);
    string message;
    JobMgr* m = reject_job_mgr(j, message);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->jobType(), 0);
    EXPECT_EQ(std::string(message.c_str()),
              std::string("Corva_starter: The job step h1.42.0 has parallel mode ") + c.name +
                  ", which this starter cannot run.\n");
    // The manager's reference goes with it, the test's below.
    LockedDispatch::runLocked([&] { delete m; });
    j->rel_ref("test");
  }
  string message;
  EXPECT_EQ(reject_job_mgr(nullptr, message), nullptr);
}

TEST(JobMgrRejectTest, TheRejectionEndsTheStepRejectedWithItsMessage) {
  Thread::initialize();
  // A machine of the test step.
  string host = local_host_name();
  set_local_host_name("m0");
  auto mgr = std::make_unique<EndCountingMgr>();
  mgr->rejectAtStart(string("Corva_starter: The job step h1.42.0 has parallel mode PVM, which this starter "
                            "cannot run.\n"));
  EXPECT_TRUE(eventually([&] { return mgr->cleanups.load() == 1; }, 30000));
  LockedDispatch::runLocked([&] {
    Status* st = mgr->statusMgr()->statusRec();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->state(), Status::STATE_REJECTED);
    std::string all;
    for (int i = 0; i < st->messages().size(); ++i) all += st->messages()[i].c_str();
    EXPECT_NE(all.find("has parallel mode PVM, which this starter cannot run."), std::string::npos) << all;
    EXPECT_TRUE(mgr->step_error);
    mgr.reset();
  });
  set_local_host_name(host.c_str());
}

}  // namespace
