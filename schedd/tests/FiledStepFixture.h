// Test fixture for what the scheduling daemon does with one filed step: a
// test daemon (Daemon, built by default), a job of one step whose machines
// are loopback test machines with a Status each, filed in the daemon's
// trees. The fixture holds one reference to the job and one to each
// machine, and gives them back, with the daemon's trees cleared, in
// TearDown. Tests run on one thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "config/CvMachine.h"
#include "job/Status.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "tests/ScheddTestJobs.h"
#include "ScheddLockGuards.h"

namespace schedd_test {

template <class Daemon>
class FiledStepTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ScheddTreeGuard treeLock(d, TracedLock::WRITE, "test");
    d.clearScheddTrees("test");
    treeLock.release();
    if (job) job->rel_ref("test");
    for (Machine* m : held) m->rel_ref("test");
    Machine::clearRegistry();
  }

  // Makes job job_id with the one step step_id (job, step).
  void makeJob(const char* job_id, const char* step_id) {
    job = make_test_job(job_id, {step_id});
    step = test_step(job, 0);
  }
  // Dispatches the step to machine name with st as that machine's status
  // (the step keeps a copy; st is deleted here).
  void addMachine(const char* name, Status* st) {
    std::unique_ptr<Status> given(st);
    Machine* m = Machine::get_machine(name);
    held.push_back(m);
    step->machines().add(*dynamic_cast<CvMachine*>(m), st);
  }
  // A status in state.
  static Status* statusIn(Status::state_code state) {
    auto* st = new Status;
    st->_state = state;
    return st;
  }
  // Files the job in the daemon's trees and finds the step's record (ss).
  void fileJob() {
    ASSERT_EQ(d.insertJob(job, 0), 0);
    ss = d.findStep(step->id(), "test");
    ASSERT_NE(ss, nullptr);
    ss->rel_stepRef("test");
  }

  Daemon d;
  KmJob* job = nullptr;
  KmStep* step = nullptr;
  ScheddStep* ss = nullptr;
  std::vector<Machine*> held;
};

}  // namespace schedd_test
