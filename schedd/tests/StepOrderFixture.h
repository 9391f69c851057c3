// Test fixture for the removal on request and the direct step orders: a
// daemon that records what it would send (fan-out job commands, notices to
// the central manager, direct orders to execution daemons) instead of
// sending it, and a job filed in its trees whose steps run on numbered test
// machines. Direct orders are listed with their step as a queue would list
// them; forget() drops them (before the job goes: they hold its steps).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "fwork/HierarchicalCommunique.h"
#include "net/OutboundTransAction.h"
#include "job/Credential.h"
#include "job/Status.h"
#include "job/StepVars.h"
#include "JobSpoolWriter.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "tests/ScheddTestJobs.h"
#include "thread/Thread.h"
#include "util/testing/Eventually.h"
#include "ScheddLockGuards.h"

namespace schedd_test {

// The bound for what the daemon's step workers do on their own threads.
constexpr int kWorkerWaitMs = 30000;

class OrderRecordingDaemon : public KmDaemon {
 public:
  OrderRecordingDaemon() : KmDaemon((Thread::initialize(), 1)) {
    cmNotices().setSink([this](OutboundTransAction* t) {
      std::lock_guard<std::mutex> g(lock);
      notices_.push_back(t->command());
      return 1;
    });
  }
  ~OrderRecordingDaemon() override { forget(); }

  void sendHierJobCmd(HierarchicalCommunique*, const string&, int cmd, Vector<string>*, long, int,
                      int* sig) override {
    std::lock_guard<std::mutex> g(lock);
    fanout_.push_back(cmd);
    if (sig) signals_.push_back(*sig);
  }
  int queueToStartd(CvMachine* m, OutboundTransAction* t) override {
    if (useRealQueues) return KmDaemon::queueToStartd(m, t);
    t->get_ref("test");
    t->enqueued(nullptr);
    std::lock_guard<std::mutex> g(lock);
    direct_.push_back(t);
    return 1;
  }
  void forget() {
    std::vector<OutboundTransAction*> held;
    {
      std::lock_guard<std::mutex> g(lock);
      held.swap(direct_);
    }
    for (OutboundTransAction* t : held) {
      t->dequeued();
      t->rel_ref("test");
    }
  }
  std::vector<int> notices() {
    std::lock_guard<std::mutex> g(lock);
    return notices_;
  }
  std::vector<int> fanout() {
    std::lock_guard<std::mutex> g(lock);
    return fanout_;
  }
  std::vector<int> signals() {
    std::lock_guard<std::mutex> g(lock);
    return signals_;
  }
  // Notices to an interactive job's listener: their commands.
  int queueToAPI(const string&, int, OutboundTransAction* t) override {
    std::lock_guard<std::mutex> g(lock);
    api_.push_back(t->command());
    return 1;
  }
  std::vector<int> api() {
    std::lock_guard<std::mutex> g(lock);
    return api_;
  }
  // Notices to the resource manager: their commands (nothing is kept).
  int queueResourceManager(OutboundTransAction* t) override {
    std::lock_guard<std::mutex> g(lock);
    resource_manager_.push_back(t->command());
    return 1;
  }
  std::vector<int> resourceManager() {
    std::lock_guard<std::mutex> g(lock);
    return resource_manager_;
  }
  // Whether every job taken out of the trees went with the tree lock held
  // exclusively (none taken out: true).
  void doDeleteJob(Job* job) override REQUIRES(globalScheddTreeLock) {
    if (globalScheddTreeLock.value() > 0) deleted_without_exclusive_lock = true;
    KmDaemon::doDeleteJob(job);
  }
  std::atomic<bool> deleted_without_exclusive_lock{false};
  // Orders go to the machines' own execution-daemon queues.
  bool useRealQueues = false;
  std::vector<OutboundTransAction*> direct() {
    std::lock_guard<std::mutex> g(lock);
    return direct_;
  }

 private:
  std::mutex lock;
  std::vector<int> notices_;
  std::vector<int> fanout_;
  std::vector<int> signals_;
  std::vector<int> api_;
  std::vector<int> resource_manager_;
  std::vector<OutboundTransAction*> direct_;
};

// One job "host.1" in the daemon's trees, one step per entry of states; a
// step in a state with machines runs on that many test machines, each
// machine in the state given.
class StepOrderFixture {
 public:
  struct StepSpec {
    Step::state_code state;
    std::vector<Status::state_code> machines;
  };

  ~StepOrderFixture() { finish(); }

  void finish() {
    if (!d) return;
    d->forget();
    // The step workers use the daemon: they end before it goes.
    d->spool_writer->stop(kWorkerWaitMs);
    EXPECT_TRUE(eventually([&] { return Thread::active_count() <= baseline_threads; }, 2 * kWorkerWaitMs))
        << Thread::active_count() - baseline_threads << " thread(s) of the daemon still running";
    ScheddTreeGuard treeLock(*d, TracedLock::WRITE, "test");
    d->clearScheddTrees("test");
    treeLock.release();
    if (job) job->rel_ref("test");
    job = nullptr;
    for (Machine* m : machines) m->rel_ref("test");
    machines.clear();
    Machine::clearRegistry();
    delete d;
    d = nullptr;
  }

  void file(const std::vector<StepSpec>& steps, const char* owner = "alice",
            Job::step_type type = Job::BATCH) {
    Thread::initialize();
    baseline_threads = Thread::active_count();
    d = new OrderRecordingDaemon;
    job = new KmJob;
    job->get_ref("test");
    job->id(string("host.1"));
    job->queueDate(5000);
    job->stepType(type);
    job->credential(new Credential);
    job->credential()->userName(string(owner));
    int machine = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      auto* s = new KmStep;
      s->id(string(("host.1." + std::to_string(i)).c_str()));
      s->number(static_cast<int>(i));
      s->getStepVars().setFlag(STEPVARS_FLAG_RESTART);
      job->addStep(s);
      for (Status::state_code ms : steps[i].machines) {
        std::string name = "192.0.2." + std::to_string(++machine);
        Machine* m = Machine::get_machine(name.c_str());
        machines.push_back(m);
        Status st;
        st._state = ms;
        s->machines().add(*dynamic_cast<CvMachine*>(m), &st);
      }
      s->state(steps[i].state);
    }
    ASSERT_EQ(d->insertJob(job, 0), 0);
  }
  // The step's record, with a reference the caller releases.
  ScheddStep* stepRecord(int i) { return d->findStep(string(("host.1." + std::to_string(i)).c_str()), "test"); }
  // The states are read under the step's record lock, under which the step
  // workers change them; a step no longer filed is read as it was left.
  Step::state_code state(int i) {
    ScheddStep* ss = stepRecord(i);
    if (!ss) return test_step(job, i)->state();
    ss->ShareLock("test");
    Step::state_code s = test_step(job, i)->state();
    ss->UnLock("test");
    ss->rel_stepRef("test");
    return s;
  }
  Status::state_code machineState(int step, int machine) {
    ScheddStep* ss = stepRecord(step);
    StepLockGuard stepHold(ss, TracedLock::READ, "test");
    KmStep* s = test_step(job, step);
    MachineAttrSet<Status>::cursor_t c = nullptr;
    CvMachine* m = s->getFirstMachine(c);
    while (m && machine-- > 0) m = s->getNextMachine(c);
    Status::state_code state = m ? s->machineStatus(m->name())->state() : Status::STATE_UNINITIALIZED;
    if (ss) {
      stepHold.release();
      ss->rel_stepRef("test");
    }
    return state;
  }

  OrderRecordingDaemon* d = nullptr;
  KmJob* job = nullptr;
  std::vector<Machine*> machines;
  int baseline_threads = 0;
};

}  // namespace schedd_test
