// CompletionBatch files batches of running steps in a DroppingDaemon of
// its own, ready for KmDaemon::completeStep, for benchmarks of the step
// completion: each step (host.N.0) runs on four loopback machines whose
// statuses are all completed, its job has a credential (ann, group staff:
// the fair-share charge goes to them), no mail is asked for, its usage
// totals come from its roll-ups (protocol version CV_PROTOCOL_VERSION, 40 s
// of user time from the final statuses) and the job's second step
// (host.N.1) stays idle, so the job does not terminate with the first (the
// terminated-job thread, which clears the job's spool directory, does not
// start). With rollups > 0 the step's failure roll-up cache holds that
// many entries, spread over its machines, each with a completed cached
// status and one second of user time: their machines are the step's,
// ended, with the roll-up still pending, so every entry counts in the
// step's usage totals (verify checks it).
//
// Ownership: holds the daemon, a reference on each machine and one on each
// job of the current batch; the step records are the daemon's trees' until
// the batch is cleared (the next refill, or the destructor, which also
// empties the machine registry). Thread safety: one thread drives it; the
// daemon's spool writer runs on its own (there is no spool job queue, so it
// writes nothing) and is drained before a batch leaves the trees.
// Failures: refill and verify answer false and say why.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "JobSpoolWriter.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddLockGuards.h"
#include "ScheddStep.h"
#include "config/CvMachine.h"
#include "job/Credential.h"
#include "job/Rusage.h"
#include "job/Status.h"
#include "sdo/ProtocolVersion.h"
#include "tests/DroppingDaemon.h"
#include "tests/ScheddTestJobs.h"
#include "util/Ref.h"

namespace schedd_test {

class CompletionBatch {
 public:
  static constexpr int kBatch = 100;
  static constexpr int kMachines = 4;
  static constexpr int64_t kFinalStepSeconds = 40;

  explicit CompletionBatch(int rollups) : rollups_(rollups) {
    daemon_ = std::make_unique<DroppingDaemon>();
    for (int i = 0; i < kMachines; ++i)
      machines_.push_back(Ref<Machine>::adopt(Machine::get_machine(machine_names()[i]), "bench"));
  }
  ~CompletionBatch() {
    clear();
    machines_.clear();
    Machine::clearRegistry();
    daemon_.reset();
  }
  CompletionBatch(const CompletionBatch&) = delete;
  CompletionBatch& operator=(const CompletionBatch&) = delete;

  // Takes the last batch out of the daemon and files kBatch new steps;
  // false (why says why) when one could not be filed or a completed one
  // does not have the usage its roll-ups give.
  bool refill(std::string& why) {
    if (!verify(why)) return false;
    clear();
    for (int i = 0; i < kBatch; ++i) {
      ScheddStep* ss = file(next_job_++, why);
      if (!ss) return false;
      batch_.push_back(ss);
    }
    next_ = 0;
    return true;
  }
  // Every completed step of the batch is completed with its roll-ups in
  // its usage totals; false (why says why) when one is not.
  bool verify(std::string& why) {
    for (size_t i = 0; i < next_; ++i) {
      ScheddStep* ss = batch_[i];
      StepLockGuard stepHold(ss, TracedLock::READ, "bench");
      KmStep* step = ss->step;
      if (step->state() != Step::STATE_COMPLETED) {
        why = std::string("step ") + step->id().c_str() + " is not completed";
        return false;
      }
      if (step->stepUsageTotal()._ru.ru_utime_sec != kFinalStepSeconds + rollups_) {
        why = std::string("step ") + step->id().c_str() + " has " +
              std::to_string(step->stepUsageTotal()._ru.ru_utime_sec) + " user seconds, not " +
              std::to_string(kFinalStepSeconds + rollups_);
        return false;
      }
    }
    return true;
  }
  // The next filed step, or null when the batch is used up.
  ScheddStep* next() { return next_ < batch_.size() ? batch_[next_++] : nullptr; }
  // Completes ss, a step of the batch, as the daemon does once all its
  // machines are done: KmDaemon::completeStep under the step's lock.
  void complete(ScheddStep* ss) {
    StepLockGuard stepHold(ss, TracedLock::WRITE, "bench");
    daemon_->completeStep(ss, Step::STATE_COMPLETED);
  }

 private:
  ScheddStep* file(int number, std::string& why) {
    std::string id = "host." + std::to_string(number);
    jobs_.push_back(Ref<KmJob>::adopt(make_test_job(id, {(id + ".0").c_str(), (id + ".1").c_str()}), "test"));
    KmJob* job = jobs_.back().get();
    auto* cred = new Credential;
    cred->userName(string("ann"));
    cred->groupName(string("staff"));
    job->credential(cred);
    KmStep* step = test_step(job, 0);
    step->state(Step::STATE_RUNNING);
    step->stepVars().notification(StepVars::NOTIFY_NEVER);
    step->startTime(time(nullptr) - 60);
    for (const Ref<Machine>& m : machines_) {
      Status st;
      st._state = Status::STATE_COMPLETED;
      step->machines().add(*dynamic_cast<CvMachine*>(m.get()), &st);
    }
    // The sibling stays idle: the job does not end with this step.
    test_step(job, 1)->state(Step::STATE_IDLE);
    if (daemon_->insertJob(job, 0) != 0) {
      why = "job " + id + " was not filed";
      return nullptr;
    }
    ScheddStep* ss = daemon_->findStep(step->id(), "bench");
    if (!ss) {
      why = "step " + id + ".0 is not in the daemon";
      return nullptr;
    }
    ss->rel_stepRef("bench");
    step->setOldestCVVersion(CV_PROTOCOL_VERSION);
    ss->step_usage_total._ru.ru_utime_sec = kFinalStepSeconds;
    Status ended;
    ended._state = Status::STATE_COMPLETED;
    Rusage second;
    second._ru.ru_utime_sec = 1;
    for (int k = 0; k < rollups_; ++k)
      ss->addFailureRollupEntry(dynamic_cast<CvMachine*>(machines_[k % kMachines].get()), ended, second,
                                second);
    return ss;
  }
  void clear() {
    // The spool writer holds the jobs it was given; let it finish first.
    daemon_->spool_writer->drain(30000);
    {
      ScheddTreeGuard treeLock(*daemon_, TracedLock::WRITE, "bench");
      daemon_->clearScheddTrees("bench");
    }
    jobs_.clear();
    batch_.clear();
    next_ = 0;
  }

  static const char* const* machine_names() {
    static const char* const names[kMachines] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    return names;
  }

  int rollups_;
  std::unique_ptr<DroppingDaemon> daemon_;
  std::vector<Ref<Machine>> machines_;
  std::vector<Ref<KmJob>> jobs_;
  // The batch's step records, the daemon's trees' until clear().
  std::vector<ScheddStep*> batch_;
  size_t next_ = 0;
  int next_job_ = 1;
};

}  // namespace schedd_test
