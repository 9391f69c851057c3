// The start of a step's road: a child of the road that ends before the road
// has recorded it still reaches its exit handler as the road's newest child,
// with its own exit status. Before the road started under the starter's
// lock, such an exit found no record and was read as wait status -1
// ("termsig = 127, coredump = 1, retcode = -1"), rejecting a good step.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>

#include "job/tests/JobTestSupport.h"
#include "JobMgr.h"
#include "LockedDispatch.h"
#include "StarterProcess.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"
#include "util/testing/Eventually.h"

namespace {

Job* held_job() {
  Job* j = jobtest::make_job(1, 1, 1);
  j->get_ref("test");
  return j;
}

// A road of one child that ends at once and is recorded only once it has
// been reaped: the order a busy starter meets now and then.
class EarlyEndMgr : public JobMgr {
 public:
  EarlyEndMgr() : JobMgr(held_job()) { comp_name = "Corva_starter"; }
  int jobType() override { return 0; }
  void initTask() override {}
  int runJob() override {
    child = new StarterProcess(StarterProcess::TASK, this);
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("exit 3"),
                    nullptr};
    if (child->spawnv(nullptr, 0, nullptr, argv[0], argv) <= 0) return RC_FAIL;
    reaped = eventually([&] { return child->hasExited(); });
    UiList<StarterProcess>::cursor_t c = nullptr;
    process_list.insert_first(child, c);
    return RC_OK;
  }
  // As the road's handlers do: the newest record is the child that ended.
  void taskExit(StarterProcess*) override {
    StarterProcess* p = process_list.delete_first();
    found = p == child;
    status = p ? p->exitStatus() : -1;
    ++exits;
  }
  StarterProcess* child = nullptr;
  bool reaped = false;
  bool found = false;
  int status = 0;
  std::atomic<int> exits{0};
};

TEST(JobMgrStartTest, AChildEndingBeforeTheRoadRecordsItKeepsItsStatus) {
  Thread::initialize();
  if (!ProcessQueuedInterrupt::process_manager) ProcessQueuedInterrupt::process_manager = new ProcessMgr;
  for (int round = 0; round < 10; ++round) {
    EarlyEndMgr mgr;
    mgr.start();
    ASSERT_TRUE(eventually([&] { return mgr.exits.load() == 1; })) << "round " << round;
    LockedDispatch::runLocked([&] {
      EXPECT_TRUE(mgr.reaped) << "round " << round;
      EXPECT_TRUE(mgr.found) << "round " << round << ": the exit came before the record";
      EXPECT_TRUE(WIFEXITED(mgr.status) && WEXITSTATUS(mgr.status) == 3)
          << "round " << round << ": wait status " << mgr.status;
      delete mgr.child;
    });
  }
}

}  // namespace
