// The local machine's run policy across a re-read (the merge of the old
// policy into the new one) and the starter table's counts on it: entering,
// removing, preempting and resuming steps, the temporary class of a class
// the machine does not run, and admission's class check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdMachine.h"
#include "StartdRunpolicyMerge.h"
#include "StartdStep.h"
#include "config/CvConfig.h"
#include "config/CvRunpolicy.h"
#include "config/tests/ConfigTestSupport.h"
#include "job/Job.h"
#include "job/Status.h"
#include "net/LocalHost.h"
#include "tests/StartdTestFixture.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

// The cases drive a step from the test's one thread and reach the members
// its locks guard without taking them.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wthread-safety"
#endif

namespace {
using namespace startd_unit;

// Describes a class both as the input of make_class and as the result expected after a merge.
struct ClassState {
  const char* name;
  int flags;
  int max;
  int inuse;
  std::vector<std::string> steps;
};

// Callers pass the result's get() on from a temporary that ends with the statement, so the
// policy's list has to hold a reference of its own.
Ref<CvRunclass> make_class(const ClassState& c) {
  auto rc = Ref<CvRunclass>(new CvRunclass(string(c.name), c.max), "test");
  rc->setFlag(c.flags);
  rc->set_starter_inuse(c.inuse);
  for (const std::string& s : c.steps) rc->append_running_step(string(s.c_str()));
  return rc;
}

// Copies the ids into standard types, in list order, so that a comparison checks order as well as
// content and can print both sides.
std::vector<std::string> steps_of(CvRunclass* c) {
  std::vector<std::string> v;
  Vector<string> ids = c->get_running_steps();
  for (int i = 0; i < ids.size(); ++i) v.push_back(ids[i].c_str());
  return v;
}

// Each row merges one old class into a new reading. Partial draining follows from use against the
// new maximum: 3 in use with a maximum of 2 sets it, 1 in use with a maximum of 4 does not, and a
// class already drained keeps that flag alone.
TEST(StartdRunpolicyTest, TheMergeCarriesCountsDrainsAndRunningClassesOver) {
  constexpr int kDrain = CvRunclass::RunclassDrain, kDefunct = CvRunclass::RunclassDefunct,
                kPartial = CvRunclass::RunclassDrainPartially;
  struct Case {
    const char* what;
    ClassState old_class;
    int new_max;          // the class in the new reading, -1 when it is gone
    bool kept;            // the new policy has the class
    ClassState expected;  // name unused; the class as the new policy has it
    const char* logged;   // a text of the log, or null
  } cases[] = {
      {"a drained class stays drained",
       {"batch", kDrain, 4, 0, {}},
       4,
       true,
       {"", kDrain, 4, 0, {}},
       nullptr},
      {"a class whose maximum fell below its use drains partially",
       {"batch", 0, 4, 3, {"n.1.0", "n.2.0"}},
       2,
       true,
       {"", kPartial, 2, 3, {"n.1.0", "n.2.0"}},
       "class \"batch\" is draining partially(class used starters 3, class max starters 2, machine max "
       "starters 6)."},
      {"a drained class whose maximum fell stays drained, not partially",
       {"batch", kDrain, 4, 3, {"n.1.0"}},
       2,
       true,
       {"", kDrain, 2, 3, {"n.1.0"}},
       nullptr},
      {"data_stage in any letter case logs the data-staging maximum",
       {"Data_Stage", 0, 2, 2, {"n.3.0"}},
       1,
       true,
       {"", kPartial, 1, 2, {"n.3.0"}},
       "class \"Data_Stage\" is draining partially(class used starters 2, class max starters 1, machine dstg "
       "max "
       "starters 0)."},
      {"a class kept within its maximum takes its use and steps over",
       {"batch", 0, 4, 1, {"n.4.0"}},
       4,
       true,
       {"", 0, 4, 1, {"n.4.0"}},
       nullptr},
      {"a removed class with running steps stays defunct",
       {"gone", 0, 4, 2, {"n.5.0", "n.6.0"}},
       -1,
       true,
       {"", kDefunct, 0, 2, {"n.5.0", "n.6.0"}},
       "class \"gone\" is defunct, 2 starters in use."},
      {"a removed class without running steps is dropped",
       {"idle", kDrain, 4, 0, {}},
       -1,
       false,
       {},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto old_policy = Ref<CvRunpolicy>(CvRunpolicy::createNew(), "test");
    // The policy's count is deliberately not the sum of its class counts, so finding 5 afterwards
    // shows that it was carried over and not added up from the classes.
    old_policy->set_starter_inuse(5);
    old_policy->append_runclass_list(make_class(c.old_class).get());
    auto now = Ref<CvRunpolicy>(CvRunpolicy::createNew(), "test");
    now->set_max_tasks_per_machine(6);
    // The new class starts without flags, use or steps, so whatever it has after the merge came
    // from the old one. With new_max at -1 it is left out, as if removed from the configuration.
    if (c.new_max >= 0) now->append_runclass_list(make_class({c.old_class.name, 0, c.new_max, 0, {}}).get());
    // A class that only the new reading has; the merge must leave it in place.
    now->append_runclass_list(make_class({"other", 0, 6, 0, {}}).get());
    now->attachPrevious(old_policy.get());
    CvRunclass* old_class = old_policy->get_runclass(c.old_class.name);
    // The merge empties the old policy's list. Without this reference the old class could be freed
    // by then, and the comparison of addresses below would mean nothing.
    auto old_class_held = Ref<CvRunclass>(old_class, "test");

    CaptureLog log(D_ALWAYS | D_TRANSACTION);
    StartdRunpolicyMerge::merge(*now);

    EXPECT_EQ(now->getPreviousRunpolicy(), nullptr) << "the old policy is detached";
    EXPECT_EQ(now->get_starter_inuse(), 5);
    EXPECT_EQ(old_policy->runclassCount(), 0) << "the old policy's list is cleaned";
    EXPECT_NE(now->get_runclass("other"), nullptr);
    CvRunclass* got = now->get_runclass(c.old_class.name);
    ASSERT_EQ(got != nullptr, c.kept);
    if (got) {
      EXPECT_EQ(got->flags(), c.expected.flags);
      EXPECT_EQ(got->get_max_jobs_per_class(), c.expected.max);
      EXPECT_EQ(got->get_starter_inuse(), c.expected.inuse);
      EXPECT_EQ(steps_of(got), c.expected.steps);
      EXPECT_EQ(got->get_runpolicy(), now.get());
      // A class still configured is the new object with the old counts copied in. One that is gone
      // has no new object, so the old one itself changes lists.
      EXPECT_EQ(got == old_class, c.new_max < 0) << "a defunct class is the old object, moved";
    }
    if (c.logged) {
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    } else {
      EXPECT_EQ(log.text().find("draining partially"), std::string::npos) << log.text();
    }
  }
}

TEST(StartdRunpolicyTest, AMergeWithoutAPreviousPolicyChangesNothing) {
  auto now = Ref<CvRunpolicy>(CvRunpolicy::createNew(), "test");
  now->append_runclass_list(make_class({"batch", 0, 2, 0, {}}).get());
  // Building the policy may leave change marks; they are cleared so that a mark found after the
  // merge could only come from the merge.
  now->resetChangeBits();
  StartdRunpolicyMerge::merge(*now);
  EXPECT_EQ(now->runclassCount(), 1);
  EXPECT_FALSE(now->anyChangeBitSet());
}

// A machine record of the given name as a reporting daemon sends it: its
// changed fields only.
class ChangedOnlyMachine : public CvMachine {
 public:
  explicit ChangedOnlyMachine(const char* n) : CvMachine(n) {}
  int encode(CvStream& s) override { return encodeChangedFields(s); }
};

// A step of the table with a class and a task count; the starter table's
// counters keep the machine given to the table.
class ClassStep {
 public:
  // Class name and task count must be set before the step enters the table, because that is when
  // they are counted on the policy.
  ClassStep(Startd& d, const char* sid, const char* job_class, int tasks,
            Status::state_code state = Status::STATE_PENDING)
      : d_(d), s_(new_machine_step(state, sid)) {
    s_->class_name = job_class;
    s_->_taskcount = tasks;
    EXPECT_EQ(d.Starters.addEntry(s_), 1);
  }
  // Takes the step out of the table before giving up the reference, so a test that ends early
  // leaves no entry behind.
  ~ClassStep() {
    remove();
    s_->unref("test");
  }
  // Acts once: a test may remove the step itself, and the destructor then does not remove it
  // again.
  void remove() {
    if (!removed_) d_.Starters.removeEntry(s_);
    removed_ = true;
  }
  StartdStep* operator->() const { return s_; }
  operator StartdStep*() const { return s_; }

 private:
  Startd& d_;
  StartdStep* s_;
  bool removed_ = false;
};

// A table whose counters work on a machine of the fixture's own, with a policy of two classes. The
// lookups fetch the current policy anew on each call, so they stay right after a test replaces it.
class StartdRunpolicyCounters : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.Starters.setPolicyMachine(&machine_);
    auto p = Ref<CvRunpolicy>(CvRunpolicy::createNew(), "test");
    p->set_max_tasks_per_machine(4);
    p->append_runclass_list(make_class({"batch", 0, 4, 0, {}}).get());
    // Starts out draining partially with nothing in use, for the case that watches the mark
    // disappear.
    p->append_runclass_list(make_class({"narrow", CvRunclass::RunclassDrainPartially, 1, 0, {}}).get());
    MachineLockGuard hold(machine_, "test");
    machine_.setCurrentRunpolicy(p.get());
    // Clears the marks left by the setup, so that a mark seen later is the work of the step under
    // test.
    machine_.resetChangeBits();
  }
  // Needed before the members go: machine_ is declared after d_ and so destroyed first, and the
  // table would otherwise be left pointing to it.
  void TearDown() override { d_.Starters.setPolicyMachine(nullptr); }

  // The policy's starters in use, and the class's (-1 when it is gone).
  int policy_inuse() {
    MachineLockGuard hold(machine_, "test");
    return machine_.getCurrentRunpolicy()->get_starter_inuse();
  }
  // The pointer is used after the lock is released and is good for as long as the class stays in
  // the policy. Look it up again after a removal or a change of policy.
  CvRunclass* runclass(const char* name) {
    MachineLockGuard hold(machine_, "test");
    return machine_.getCurrentRunpolicy()->get_runclass(name);
  }
  int class_inuse(const char* name) {
    CvRunclass* c = runclass(name);
    return c ? c->get_starter_inuse() : -1;
  }
  // Tells whether the run policy is marked as changed in the machine record; entering a step must
  // set this mark.
  bool policy_marked() {
    MachineLockGuard hold(machine_, "test");
    return machine_.isChangeBitSet(CV_VarMachineRunpolicy) != 0;
  }

  Startd d_{1};
  StartdMachine machine_{"counters.example"};
};

// Counts are in tasks, not steps: 2 + 1 = 3 in use for two steps, and removing the first leaves 1.
// The inner block ends the second step's life, so the checks after it see the destructor's
// removal.
TEST_F(StartdRunpolicyCounters, EnteringAndRemovingAStepKeepThePolicyAndItsClass) {
  {
    ClassStep a(d_, "counters.example.1.0", "batch", 2);
    EXPECT_TRUE(policy_marked());
    ClassStep b(d_, "counters.example.2.0", "batch", 1);
    EXPECT_EQ(policy_inuse(), 3);
    EXPECT_EQ(d_.Starters.startersInUse(), 3);
    EXPECT_EQ(class_inuse("batch"), 3);
    EXPECT_EQ(steps_of(runclass("batch")),
              (std::vector<std::string>{"counters.example.1.0", "counters.example.2.0"}));
    a.remove();
    EXPECT_EQ(policy_inuse(), 1);
    EXPECT_EQ(class_inuse("batch"), 1);
    EXPECT_EQ(steps_of(runclass("batch")), (std::vector<std::string>{"counters.example.2.0"}));
    EXPECT_FALSE(d_.Starters.removeEntry(a)) << "a second removal finds no step and changes no count";
    EXPECT_EQ(policy_inuse(), 1);
  }
  EXPECT_EQ(policy_inuse(), 0);
  EXPECT_EQ(class_inuse("batch"), 0);
  EXPECT_NE(runclass("batch"), nullptr) << "a configured class stays at 0";
}

// Steps of a class that the policy does not have are still counted, on a class made for them with
// a maximum of 0. It holds 1 + 2 = 3, then 2, and disappears when the destructor of the second
// step brings it to 0.
TEST_F(StartdRunpolicyCounters, AnUnknownClassIsATemporaryDefunctClassRemovedAtZero) {
  {
    ClassStep a(d_, "counters.example.3.0", "mystery", 1);
    ClassStep b(d_, "counters.example.4.0", "mystery", 2);
    CvRunclass* c = runclass("mystery");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->hasFlag(CvRunclass::RunclassDefunct));
    EXPECT_EQ(c->get_max_jobs_per_class(), 0);
    EXPECT_EQ(class_inuse("mystery"), 3);
    EXPECT_FALSE(d_.Starters.classAdmits(string("mystery"))) << "a defunct class takes no new step";
    a.remove();
    EXPECT_EQ(class_inuse("mystery"), 2) << "still running: the class stays";
  }
  EXPECT_EQ(runclass("mystery"), nullptr);
  EXPECT_EQ(policy_inuse(), 0);
}

// The step's 2 tasks come off at the first preemption and go back on when it resumes. Taking them
// off again at a repeated preemption or at removal would drive the counts to -2.
TEST_F(StartdRunpolicyCounters, APreemptedStepHoldsNoStarterAndIsCountedOnce) {
  ClassStep a(d_, "counters.example.5.0", "batch", 2);
  d_.Starters.preemptEntry(a);
  EXPECT_EQ(policy_inuse(), 0);
  EXPECT_EQ(class_inuse("batch"), 0);
  // The id stays listed although the count is 0, because the step is still in the table.
  EXPECT_EQ(steps_of(runclass("batch")).size(), 1u) << "the step list stays";
  d_.Starters.preemptEntry(a);
  EXPECT_EQ(policy_inuse(), 0) << "preempted twice, taken off once";
  d_.Starters.unpreemptEntry(a);
  EXPECT_EQ(policy_inuse(), 2);
  EXPECT_EQ(class_inuse("batch"), 2);
  d_.Starters.preemptEntry(a);
  a.remove();
  EXPECT_EQ(policy_inuse(), 0) << "a preempted step's removal takes nothing off again";
  EXPECT_EQ(class_inuse("batch"), 0);
  EXPECT_TRUE(steps_of(runclass("batch")).empty());
}

// The marks follow the step's status wherever it changes: the starter's
// report of entering and leaving PREEMPTED, and the final status made for a
// preempted step whose starter died.
TEST_F(StartdRunpolicyCounters, APreemptedStatusMarksTheStepAndAFinalOneMadeForItUnmarksIt) {
  ClassStep a(d_, "counters.example.9.0", "batch", 2, Status::STATE_RUNNING);
  {
    StatusLockGuard statusHold(*a, "test");
    a->_status->state(Status::STATE_PREEMPTED);
    // The new state is already in the status by now; the argument is the state it came from. The
    // change between the two is what sets or clears the preempted mark.
    a->receive_status(Status::STATE_RUNNING);
  }
  EXPECT_EQ(policy_inuse(), 0) << "the starter's PREEMPTED gives the starters up";
  {
    StatusLockGuard statusHold(*a, "test");
    a->_status->state(Status::STATE_RUNNING);
    a->receive_status(Status::STATE_PREEMPTED);
  }
  EXPECT_EQ(policy_inuse(), 2) << "and its RUNNING takes them back";
  {
    StatusLockGuard statusHold(*a, "test");
    a->_status->state(Status::STATE_PREEMPTED);
    a->receive_status(Status::STATE_RUNNING);
  }
  EXPECT_EQ(policy_inuse(), 0);
  {
    StepLockGuard stepHold(*a, "test");
    // The step is PREEMPTED here, and the check turns that into VACATED. Leaving PREEMPTED puts
    // its 2 tasks back on the counts even though it is about to go, since the removal of an
    // unmarked step takes them off again: 0, then 2, then 0.
    a->validateStatus();
    EXPECT_EQ(a->_status->state(), Status::STATE_VACATED);
  }
  EXPECT_EQ(policy_inuse(), 2) << "the dead starter's preempted step is unmarked";
  a.remove();
  EXPECT_EQ(policy_inuse(), 0) << "and its removal takes its starters off once";
}

// Differs from a step preempted after it entered, which loses its count but keeps its place in the
// class's list.
TEST_F(StartdRunpolicyCounters, AStepEnteredPreemptedCountsNothingAndIsNotListed) {
  ClassStep a(d_, "counters.example.6.0", "batch", 2, Status::STATE_PREEMPTED);
  EXPECT_EQ(policy_inuse(), 0);
  EXPECT_TRUE(steps_of(runclass("batch")).empty());
}

// The class has a maximum of 1. Two steps bring it to 2, above the maximum, and the mark stays;
// removing one brings it to 1, which is within the maximum, and the mark is cleared.
TEST_F(StartdRunpolicyCounters, APartiallyDrainingClassStopsAtItsMaximum) {
  ClassStep a(d_, "counters.example.7.0", "narrow", 1);
  ClassStep b(d_, "counters.example.8.0", "narrow", 1);
  EXPECT_TRUE(runclass("narrow")->hasFlag(CvRunclass::RunclassDrainPartially));
  a.remove();
  EXPECT_FALSE(runclass("narrow")->hasFlag(CvRunclass::RunclassDrainPartially));
}

// A re-read makes a new policy current while steps of the old one run; a
// step that ends or is preempted at any time after it must come off the
// class that holds its count, and a re-read's merge done later must find
// nothing left to carry over.
TEST_F(StartdRunpolicyCounters, AStepEndingOrPreemptedAfterARereadLeavesNothingBehind) {
  struct Case {
    const char* what;
    bool class_kept;  // the new reading still configures "batch"
    bool preempt;     // preempted before it ends
  } cases[] = {
      {"class kept, the step ends", true, false},
      {"class removed, the step ends", false, false},
      {"class kept, the step is preempted, then ends", true, true},
      {"class removed, the step is preempted, then ends", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The step enters under the old policy, so its 2 tasks are on a class that the change of
    // policy below has to carry over.
    ClassStep s(d_, "counters.example.9.0", "batch", 2);
    {
      auto p = Ref<CvRunpolicy>(CvRunpolicy::createNew(), "test");
      p->set_max_tasks_per_machine(4);
      if (c.class_kept) p->append_runclass_list(make_class({"batch", 0, 4, 0, {}}).get());
      p->append_runclass_list(make_class({"narrow", 0, 1, 0, {}}).get());
      MachineLockGuard hold(machine_, "test");
      // Making the policy current merges the old one in the same call, so there is no time in
      // which a step's end could find its count on a policy no longer in use.
      machine_.setCurrentRunpolicy(p.get());
      EXPECT_EQ(p->getPreviousRunpolicy(), nullptr) << "merged as it is made current";
    }
    EXPECT_EQ(policy_inuse(), 2);
    EXPECT_EQ(d_.Starters.startersInUse(), 2);
    EXPECT_EQ(class_inuse("batch"), 2);
    if (CvRunclass* batch = runclass("batch")) {
      // Configured again, the class is an ordinary one; left out of the reading, it lives on as
      // defunct because its step still runs.
      EXPECT_EQ(batch->hasFlag(CvRunclass::RunclassDefunct), !c.class_kept);
      EXPECT_EQ(steps_of(batch), (std::vector<std::string>{"counters.example.9.0"}));
    }
    if (c.preempt) {
      d_.Starters.preemptEntry(s);
      EXPECT_EQ(policy_inuse(), 0);
      EXPECT_EQ(class_inuse("batch"), 0);
    }
    s.remove();
    {
      // What the re-read did after its timers were set up.
      MachineLockGuard hold(machine_, "test");
      // With the previous policy already detached, this merge has nothing to take over. If it
      // still had the old counts, they would come back here for a step that has ended.
      StartdRunpolicyMerge::merge(*machine_.getCurrentRunpolicy());
    }
    EXPECT_EQ(policy_inuse(), 0);
    if (c.class_kept) {
      ASSERT_NE(runclass("batch"), nullptr);
      EXPECT_EQ(class_inuse("batch"), 0);
      EXPECT_TRUE(steps_of(runclass("batch")).empty()) << "no ended step is left in the list";
    } else {
      EXPECT_EQ(runclass("batch"), nullptr) << "the defunct class goes with its last step";
    }
  }
}

// The local machine's record is what a machine of this name decodes into
// (a job step carries its machines): a run policy in such a record, with
// counts and classes of the sender's choosing, leaves the daemon's own.
TEST_F(StartdRunpolicyCounters, ARunPolicyInADecodedRecordLeavesTheLocalPolicyAlone) {
  ClassStep a(d_, "counters.example.10.0", "batch", 2);
  Ref<CvRunpolicy> own;
  {
    MachineLockGuard hold(machine_, "test");
    // Holding a reference keeps the address from being reused, so the comparison after decoding
    // really means the same object.
    own = Ref<CvRunpolicy>(machine_.getCurrentRunpolicy(), "test");
  }
  // Has the name of the fixture's machine, which makes its record one for that machine.
  ChangedOnlyMachine sender("counters.example");
  auto forged = Ref<CvRunpolicy>(CvRunpolicy::createNew(), "test");
  forged->set_max_tasks_per_machine(9);
  forged->append_runclass_list(make_class({"batch", 0, 9, 0, {}}).get());
  sender.setCurrentRunpolicy(forged.get());
  // Marks are cleared and then set again for the policy and, through set_cpus, the processor
  // count. The second field shows that the record as a whole was applied and only the policy
  // passed over.
  sender.changeBits()->resetAllChangeBits();
  sender.setChangeBit(CV_VarMachineRunpolicy);
  sender.set_cpus(8);
  std::string record = config_test::encode_element(&sender);

  CaptureLog log(D_ALWAYS);
  auto in = config_test::decoder(record);
  // route_decode takes the pointer by reference, so it needs a variable; pointing it at machine_
  // makes the record decode into the existing object.
  Element* into = &machine_;
  ASSERT_TRUE(Element::route_decode(*in, into)) << "the record is taken";
  EXPECT_EQ(machine_.get_cpus(), 8) << "its other fields apply";
  {
    MachineLockGuard hold(machine_, "test");
    EXPECT_EQ(machine_.getCurrentRunpolicy(), own.get()) << "the same policy object";
    // The local maximum of 4 remains; the record carried 9.
    EXPECT_EQ(own->get_max_tasks_per_machine(), 4);
  }
  EXPECT_EQ(policy_inuse(), 2);
  EXPECT_EQ(class_inuse("batch"), 2);
  EXPECT_EQ(steps_of(runclass("batch")), (std::vector<std::string>{"counters.example.10.0"}));
  EXPECT_NE(runclass("narrow"), nullptr);
  EXPECT_NE(log.text().find("a run policy received for machine counters.example is ignored"), std::string::npos)
      << log.text();
}

// Marks set or cleared on the machine must reach the policy and from there its classes. If they
// stopped at the machine, a record of changed fields would name the policy but leave out its
// content.
TEST_F(StartdRunpolicyCounters, TheWholeRecordAndALostRecordMarkThePolicyAndItsClasses) {
  MachineLockGuard hold(machine_, "test");
  CvRunpolicy* p = machine_.getCurrentRunpolicy();
  machine_.setChangeBits();
  EXPECT_TRUE(machine_.isChangeBitSet(CV_VarMachineRunpolicy));
  EXPECT_TRUE(p->isChangeBitSet(CV_VarRunpolicyStartersInuse));
  EXPECT_TRUE(p->get_runclass("batch")->isChangeBitSet(CV_VarRunclassFlags));
  // The marks are copied before they are reset, as for a record that was sent and then lost;
  // restoring works from this copy.
  ChangeBits lost(*machine_.changeBits());
  machine_.resetChangeBits();
  EXPECT_FALSE(p->anyChangeBitSet());
  machine_.restoreChangeBits(lost, false, false);
  EXPECT_TRUE(p->get_runclass("narrow")->isChangeBitSet(CV_VarRunclassStepListNew))
      << "an undelivered record gives the policy back whole";
}

// Admission refuses an unknown or empty class name, although the table itself would count such a
// step on a temporary class. Draining refuses a known class in the same way until it is resumed.
TEST_F(StartdRunpolicyCounters, AdmissionTakesKnownClassesThatAreNeitherDrainedNorDefunct) {
  EXPECT_TRUE(d_.Starters.classAdmits(string("batch")));
  EXPECT_FALSE(d_.Starters.classAdmits(string("nosuch")));
  EXPECT_FALSE(d_.Starters.classAdmits(string("")));
  // The same list drains and resumes the class, so the last check shows that resuming undoes the
  // draining completely as far as admission goes.
  Vector<string> names(0, 5);
  names.insert(string("batch"));
  machine_.drain_class(names);
  EXPECT_FALSE(d_.Starters.classAdmits(string("batch")));
  EXPECT_TRUE(machine_.classDrained(string("batch")));
  machine_.resume_class(names);
  EXPECT_TRUE(d_.Starters.classAdmits(string("batch")));
}

}  // namespace
