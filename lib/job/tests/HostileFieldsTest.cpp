// Model objects decoded from a peer's record take only what their fields can
// hold: a value outside a field's enumeration refuses the object, and an
// identifier no class knows is skipped wherever it lies in the int's range.
// (Both faults were found by the fuzz targets; the identifier case fails
// only where the undefined behaviour is caught, in the sanitizer tree.)
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "job/CvNetworkUsage.h"
#include "job/Job.h"
#include "job/Rusage.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "job/tests/JobTestSupport.h"
#include "sdo/testing/WireBytes.h"

namespace {

// A step whose state fields were set to values the wire can carry.
Step* step_with(int state, int previous) {
  Step* s = jobtest::make_step("h1.3.0", 0, 1, 1);
  // Both fields are written directly, so that a number outside the enumeration reaches the encoder
  // as it is.
  s->_state = state;
  s->_previous_state = previous;
  return s;
}

// In each refused case one of the two fields holds a valid state, so a single bad field must be
// enough to refuse the whole step. The values just outside the enumeration and the far ones are
// both tried, because a check of one bound alone would let some of them through.
TEST(HostileFieldsTest, StepStatesOutsideTheEnumerationRefuseTheStep) {
  struct Case {
    const char* name;
    int state, previous;
    bool taken;
  } cases[] = {
      {"first states", Step::STATE_IDLE, Step::STATE_IDLE, true},
      {"last states", Step::STATE_MIGRATE_TERMINATING, Step::STATE_MIGRATE_TERMINATING, true},
      {"state past the last", Step::STATE_MIGRATE_TERMINATING + 1, Step::STATE_IDLE, false},
      {"state far out", 4096, Step::STATE_IDLE, false},
      {"negative state", -1, Step::STATE_IDLE, false},
      {"previous state far out", Step::STATE_RUNNING, INT_MAX, false},
      {"negative previous state", Step::STATE_RUNNING, INT_MIN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Step* sent = step_with(c.state, c.previous);
    sent->get_ref("test");
    Element* e = jobtest::decode_framed(jobtest::encode_framed(sent));
    auto* got = dynamic_cast<Step*>(e);
    EXPECT_EQ(got != nullptr, c.taken);
    // The getters are compared only on a step that was taken; a step refused by mistake has
    // already failed the expectation above.
    if (got) {
      EXPECT_EQ(got->state(), c.state);
      EXPECT_EQ(got->previousState(), c.previous);
      EXPECT_EQ(got->stateWord(), c.state);
    }
    // Releases e rather than got, so that an object of some other class would be let go as well.
    if (e) release_element(e);
    sent->rel_ref("test");
  }
}

// Every int field that holds an enumeration takes its first and last values
// and nothing beyond them, and a refused value leaves the field alone.
TEST(HostileFieldsTest, EnumeratedFieldsTakeOnlyTheirValues) {
  struct Case {
    const char* name;
    std::function<Context*()> make;
    CV_Specification id;
    // The first and last value of the enumeration. The test computes lo - 1 and hi + 1 from them,
    // so a case must not use INT_MIN as lo or INT_MAX as hi, or the sum would overflow.
    int lo, hi;
  } cases[] = {
      {"step state", Step::createNew, CV_VarStepState, Step::STATE_IDLE, Step::STATE_MIGRATE_TERMINATING},
      {"step previous state", Step::createNew, CV_VarStepPreviousState, Step::STATE_IDLE,
       Step::STATE_MIGRATE_TERMINATING},
      {"parallel mode", Step::createNew, CV_VarStepParallelMode, Step::SERIAL, Step::MPICH},
      {"sharing type", Step::createNew, CV_VarStepSharingType, Step::SHARED, Step::SLICE_NOT_SHARED},
      {"migration state", Step::createNew, CV_VarStepMigrateHccrState, Step::HCCR_NOT_RUNNING,
       Step::HCCR_TERMINATING},
      {"job step type", [] { return static_cast<Context*>(Job::createNew()); }, CV_VarJobStepType, Job::BATCH,
       Job::INTERACTIVE},
      {"task type", [] { return static_cast<Context*>(new Task); }, CV_VarTaskType, Task::UNSPECIFIED,
       Task::PARALLEL},
      {"task instance state", [] { return static_cast<Context*>(new TaskInstance); }, CV_VarTaskInstanceState,
       TaskInstance::STATE_PENDING, TaskInstance::STATE_CANCELED},
      {"network subsystem", [] { return static_cast<Context*>(new CvNetworkUsage); },
       CV_VarNetworkUsageSubsystem, CvNetworkUsage::US, CvNetworkUsage::IP},
      {"network type", [] { return static_cast<Context*>(new CvNetworkUsage); },
       CV_VarNetworkUsageNetworkType, CvNetworkUsage::SWITCH_NETWORK, CvNetworkUsage::DEFAULT_NETWORK},
      {"checkpoint", [] { return static_cast<Context*>(new StepVars); }, CV_VarStepVarsCheckpoint,
       StepVars::USER_INITIATED, StepVars::CHECKPOINT_INTERVAL},
      {"hold", [] { return static_cast<Context*>(new StepVars); }, CV_VarStepVarsHold, StepVars::NO_HOLD,
       StepVars::REF_HOLD},
      {"notification", [] { return static_cast<Context*>(new StepVars); }, CV_VarStepVarsNotification,
       StepVars::NOTIFY_ALWAYS, StepVars::NOTIFY_REF},
      {"SMT", [] { return static_cast<Context*>(new StepVars); }, CV_VarStepVarsSMTRequired, SMT_OFF,
       SMT_AS_IS},
      {"status state", [] { return static_cast<Context*>(new Status); }, CV_VarStatusState,
       Status::STATE_IDLE, Status::STATE_MIGRATE_TERMINATING},
      {"status old state", [] { return static_cast<Context*>(new Status); }, CV_VarStatusOldState,
       Status::STATE_IDLE, Status::STATE_MIGRATE_TERMINATING},
      {"message level", [] { return static_cast<Context*>(new Status); }, CV_VarStatusMessageLevel,
       Status::MSG_NONE, Status::MSG_ERROR},
  };
  // Reads a field back as an int and releases the element that fetch returned. If fetch gives
  // null, v stays 0, which could equal the expected value of a field, so the expectation on e is
  // what reports that failure.
  auto held = [](Context* c, CV_Specification id) {
    int v = 0;
    Element* e = c->fetch(id);
    EXPECT_NE(e, nullptr);
    if (e) {
      e->to_int(v);
      release_element(e);
    }
    return v;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context* o = c.make();
    // Keeps the object alive through the inserts and fetches below; the matching rel_ref ends its
    // use.
    o->get_ref("test");
    // The order matters: lo goes in first and hi last, so the field holds hi when the refused
    // values are tried in the next loop.
    for (int v : {c.lo, c.hi}) {
      EXPECT_EQ(o->insert(c.id, Element::allocate_int(v)), 1) << v;
      EXPECT_EQ(held(o, c.id), v);
    }
    // One step outside each bound, then values far away. After each refusal the field must still
    // hold hi, which shows that the value was checked before it was stored.
    for (int v : {c.lo - 1, c.hi + 1, 4096, INT_MIN, INT_MAX}) {
      EXPECT_EQ(o->insert(c.id, Element::allocate_int(v)), 0) << v;
      EXPECT_EQ(held(o, c.id), c.hi);
    }
    o->rel_ref("test");
  }
}

// Replaces the identifier of one value inside an encoded Rusage. The record must still be
// accepted, with that value skipped and the others read as sent, so the decoder has to stay in
// step after an identifier it does not know.
TEST(HostileFieldsTest, UsageIdentifiersAtTheEndsOfTheRangeAreSkipped) {
  for (int id : {INT_MIN, INT_MIN + 1, INT_MAX, -1}) {
    SCOPED_TRACE(id);
    Rusage sent;
    jobtest::fill_rusage(sent, 1000);
    std::string bytes = jobtest::encode_framed(&sent);
    // The first value's identifier becomes one no class knows.
    std::string first = wire_bytes::ints({CV_VarRuUtimeSec});
    size_t at = bytes.find(first);
    // Stops the test if the identifier was not found, since replace would throw when given npos as
    // its position.
    ASSERT_NE(at, std::string::npos);
    // Both byte strings are made from a single int, so the record keeps its length and nothing
    // behind the identifier moves.
    bytes.replace(at, first.size(), wire_bytes::ints({id}));
    Element* e = jobtest::decode_framed(bytes);
    auto* got = dynamic_cast<Rusage*>(e);
    ASSERT_NE(got, nullptr);
    // The value whose identifier was changed is never filled in, so it reads 0; the loop starts at
    // 1 because the others must have arrived.
    EXPECT_EQ(got->value(0), 0);
    for (int i = 1; i < Rusage::kValues; ++i) EXPECT_EQ(got->value(i), sent.value(i)) << i;
    release_element(e);
  }
}

}  // namespace
