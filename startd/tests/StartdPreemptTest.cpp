// Preempt and resume of a step on this node (process tracking off, so the
// freeze itself always succeeds): a preempt of a pending step is held and
// carried out when the step becomes ready, and a resume before that only
// cancels it; a running step is stopped once, with its wall-clock timer
// held, and resumed with the timer armed again; an ended step is left alone.
#include <gtest/gtest.h>

#include <string>

#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "job/StepVars.h"
#include "tests/StartdTestFixture.h"
#include "thread/Timer.h"
#include "util/testing/CaptureLog.h"

namespace {
using namespace startd_unit;

const char* kStepId = "schedd.example.9.0";

bool logged(const CaptureLog& log, const std::string& text) { return log.text().find(text) != std::string::npos; }

TEST(StartdPreemptTest, APreemptStopsARunningStepOnceAndAResumeContinuesIt) {
  struct Case {
    const char* what;
    Status::state_code state;
    int preempt_rc;
    bool stopped;        // after the preempt
    bool pending;        // a preempt held for readiness
    const char* preempt_log;
    int unpreempt_rc;
    const char* unpreempt_log;  // null: nothing is resumed
  } cases[] = {
      {"running", Status::STATE_RUNNING, 0, true, false, "stop: Suspended Starter 0 with id schedd.example.9.0",
       0, "resume: Resumed Starter 0 schedd.example.9.0"},
      {"pending", Status::STATE_PENDING, 0, false, true,
       "JOB_PREEMPT: step schedd.example.9.0 has not reached READY state, setting a pending preempt request.", 0,
       nullptr},
      {"completed", Status::STATE_COMPLETED, 1, false, false,
       "Step schedd.example.9.0 is either terminated or in the process of termination. Skipping preemption.", 1,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log(D_ALWAYS | D_FULLDEBUG | D_TRANSACTION);
    Startd d(1);
    TableStep step(d, c.state, kStepId, 1000);
    step->is_primary_node = 1;
    step->getStepVars().wallClockLimit().set(600, -1);
    step->setupWallClock();
    ASSERT_NE(step->wallClockTimer(1), nullptr);
    StepLockGuard stepHold(*step, "test");
    EXPECT_EQ(step->preempt(), c.preempt_rc);
    EXPECT_EQ(step->_stopped != 0, c.stopped);
    EXPECT_EQ(step->_pending_preempt != 0, c.pending);
    EXPECT_TRUE(logged(log, c.preempt_log)) << log.text();
    EXPECT_EQ(step->wallClockTimer(1)->status(), c.stopped ? Timer::SUSPENDED : Timer::TIMER_ACTIVE);
    if (c.stopped) {
      // A second preempt finds the step stopped and changes nothing.
      EXPECT_EQ(step->preempt(), 0);
      EXPECT_TRUE(logged(log, "Step schedd.example.9.0 is already stopped.")) << log.text();
      EXPECT_EQ(step->time_slice_counter, 1);
    }
    EXPECT_EQ(step->unpreempt(), c.unpreempt_rc);
    EXPECT_EQ(step->_stopped, 0);
    EXPECT_EQ(step->_pending_preempt, 0);
    if (c.unpreempt_log)
      EXPECT_TRUE(logged(log, c.unpreempt_log)) << log.text();
    else
      EXPECT_FALSE(logged(log, "Sending unpreempt trans to starter")) << log.text();
    EXPECT_EQ(step->wallClockTimer(1)->status(), Timer::TIMER_ACTIVE);
  }
}

TEST(StartdPreemptTest, AHeldPreemptIsCarriedOutWhenTheStepBecomesReady) {
  CaptureLog log(D_ALWAYS | D_FULLDEBUG | D_TRANSACTION);
  Startd d(1);
  TableStep step(d, Status::STATE_PENDING, kStepId, 1000);
  StatusLockGuard statusHold(*step, "test");
  StepLockGuard stepHold(*step, "test");
  ASSERT_EQ(step->preempt(), 0);
  ASSERT_EQ(step->_stopped, 0);
  step->_status->state(Status::STATE_READY);
  step->handle_state_change(Status::STATE_READY);
  EXPECT_EQ(step->_stopped, 1);
  EXPECT_EQ(step->_pending_preempt, 0);
  EXPECT_TRUE(logged(log, "stop: Suspended Starter 0 with id schedd.example.9.0")) << log.text();
}

}  // namespace
