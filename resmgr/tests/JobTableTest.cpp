// The job table fed by job events: adds, replacements, step updates, state
// changes and deletes, and the topology flag of an indexing pass.
#include <gtest/gtest.h>

#include "api/common/AddJobRmEvent.h"
#include "api/common/AllJobsRmEvent.h"
#include "api/common/DeleteJobRmEvent.h"
#include "api/common/JobIdChangedRmEvent.h"
#include "api/common/JobStateChangeRmEvent.h"
#include "api/common/UpdateStepRmEvent.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "RmdEventInboundTransaction.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"

namespace {
// Steps are numbered from 0 under the job's id: make_job("h1.1", 2) carries h1.1.0 and h1.1.1. No
// reference is taken for the caller, so a test that keeps using the job after handing it on takes
// its own.
Job* make_job(const char* id, int steps) {
  Job* j = Job::createNew();
  j->id(string(id));
  for (int i = 0; i < steps; ++i) {
    Step* s = Step::createNew();
    s->id(string::format("%s.%d", id, i));
    j->addStep(s);
  }
  return j;
}

// The reference held around the call keeps the event alive until apply has returned.
template <class E>
void apply(E* e) {
  e->get_ref("test");
  RmdEventInboundTransaction::apply(e);
  e->rel_ref("test");
}

void add(Job* j) {
  auto* e = new AddJobRmEvent;
  e->job(j);
  apply(e);
}

// Takes the id as an event carries it, host included ("h1.1@h1"), while the table is searched by
// the id without the host.
void delete_job(const char* rm_id) {
  auto* e = new DeleteJobRmEvent;
  e->jobId(string(rm_id));
  apply(e);
}

// The completion code is fixed at 7 so that a test can see it arrive on the step together with the
// state.
void change_state(const char* step, int state) {
  auto* e = new JobStateChangeRmEvent;
  e->stepId = string(step);
  e->state = state;
  e->completionCode = 7;
  apply(e);
}

struct TableFixture : ::testing::Test {
  void SetUp() override { Thread::initialize(); }
  // find hands back a referenced job. The reference is dropped here because callers want just the
  // yes or no.
  bool has_job(const char* id) {
    Job* j = d.jobpath.find(string(id));
    if (j) j->rel_ref("test");
    return j != nullptr;
  }
  // The step comes with a reference that the caller must release.
  Step* step(const char* id) { return d.global_steppath.find(string(id)); }
  ResMgrDaemon d;
};
}  // namespace

TEST_F(TableFixture, EventsAddChangeAndDeleteJobsAndSteps) {
  add(make_job("h1.1", 2));
  EXPECT_TRUE(has_job("h1.1"));
  EXPECT_EQ(d.global_steppath.count(), 2);
  Job* twice = make_job("h1.1", 1);
  // The table refuses this job, so the test's own reference keeps it valid through the call and is
  // given back after it.
  twice->get_ref("test");
  EXPECT_EQ(d.addJob(twice), -1) << "a job added twice is refused";
  twice->rel_ref("test");

  // The event names the step with its host and the lookup below without it, so the host part has
  // to be cut off before the table is searched.
  change_state("h1.1.0@h1", Step::STATE_RUNNING);
  Step* s = step("h1.1.0");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->state(), Step::STATE_RUNNING);
  EXPECT_EQ(s->completionCode(), 7);
  s->rel_ref("test");

  // A delete while a step runs keeps the job and its steps.
  delete_job("h1.1@h1");
  EXPECT_TRUE(has_job("h1.1"));
  EXPECT_EQ(d.global_steppath.count(), 2);

  // The same delete that was ignored above takes effect once this step has completed. The other
  // step never ran and does not hold the job back.
  change_state("h1.1.0", Step::STATE_COMPLETED);
  delete_job("h1.1@h1");
  EXPECT_FALSE(has_job("h1.1"));
  EXPECT_EQ(d.global_steppath.count(), 0);
}

TEST_F(TableFixture, AllJobsReplacesKnownJobsAndAddsNewOnes) {
  add(make_job("h1.1", 1));
  add(make_job("h1.2", 1));
  auto* all = new AllJobsRmEvent;
  all->addJob(make_job("h1.1", 3));
  all->addJob(make_job("h1.3", 1));
  apply(all);
  EXPECT_TRUE(has_job("h1.2"));
  EXPECT_TRUE(has_job("h1.3"));
  Job* j = d.jobpath.find(string("h1.1"));
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->steps().size(), 3);
  j->rel_ref("test");
  // Three steps of the replaced h1.1, one of h1.2, which the event did not mention and which
  // stays, and one of the new h1.3.
  EXPECT_EQ(d.global_steppath.count(), 5);
}

TEST_F(TableFixture, StepUpdateAndJobManagerChange) {
  add(make_job("h1.1", 2));
  // Carries the id of the job's second step, so it takes that step's place. The fresh step was
  // never attached to a job here, which is why the link back to h1.1 is checked below.
  Step* fresh = Step::createNew();
  fresh->id(string("h1.1.1"));
  fresh->state(Step::STATE_HOLD);
  auto* up = new UpdateStepRmEvent;
  up->step(fresh);
  apply(up);
  Step* s = step("h1.1.1");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->state(), Step::STATE_HOLD);
  EXPECT_EQ(s->job()->id(), string("h1.1"));
  s->rel_ref("test");

  // Just the scheduling host is taken over from this event. The new id h2.9 does not become the
  // job's key, as the lookup by h1.1 shows.
  auto* moved = new JobIdChangedRmEvent;
  moved->oldJobId = string("h1.1@h1");
  moved->newJobId = string("h2.9@h2");
  moved->newJobMgr = string("h2");
  apply(moved);
  Job* j = d.jobpath.find(string("h1.1"));
  ASSERT_NE(j, nullptr) << "the job stays under its old id";
  EXPECT_EQ(j->scheddHost(), string("h2"));
  j->rel_ref("test");

  string none("none"), host("x");
  EXPECT_EQ(d.changeJobMgr(none, host), -1);
}

// In each row the super node comes first and -1 means no number. A row of {3, -1, -1, -1} turns
// the flag on for the whole pass whatever its position, and {-1, 5, -1, -1} gives -1 because a
// lower number needs a super node.
TEST(TopologyTest, TheFlagIsOnWhenAnyMachineOfThePassHasNumbers) {
  struct Case {
    std::vector<std::array<int, 4>> numbers;
    int want;
  } cases[] = {
      {{}, 0},
      {{{-1, -1, -1, -1}}, 0},
      {{{3, -1, -1, -1}, {-1, -1, -1, -1}}, 1},  // the last machine has none
      {{{-1, -1, -1, -1}, {3, 1, -1, 2}}, 1},
      {{{-1, 5, -1, -1}}, -1},  // numbers without a super node
  };
  for (const Case& c : cases) EXPECT_EQ(ResMgrDaemon::topologyScheduling(c.numbers), c.want);
}

TEST(EventWireTest, AnAddEventReadsBackWithItsJobAndSteps) {
  Thread::initialize();
  auto* e = new AddJobRmEvent;
  e->get_ref("test");
  e->job(make_job("h3.1", 2));
  auto* out = new BufferFileDesc;
  CvStream w(out);
  w.encode();
  // The record is ended before the bytes are copied for the reader, so that r starts on a complete
  // one.
  ASSERT_TRUE(e->routeFastPath(w) && w.endofrecord(1));
  CvStream r(new BufferFileDesc(out->bytes()));
  r.decode();
  auto* back = new AddJobRmEvent;
  back->get_ref("test");
  ASSERT_TRUE(back->routeFastPath(r));
  auto* j = dynamic_cast<Job*>(back->job());
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->id(), string("h3.1"));
  EXPECT_EQ(j->steps().size(), 2);
  back->rel_ref("test");
  e->rel_ref("test");
}

TEST(TopologyIndexTest, MachinesOfOneNumberShareATreeAndAreIndexedOnce) {
  Thread::initialize();
  ResMgrDaemon d;
  struct Case {
    const char* name;
    int super_node, sector;
    bool ok;
  } cases[] = {
      {"nodeb", 3, -1, true}, {"nodea", 3, 7, true}, {"nodec", -1, -1, true}, {"noded", -1, 5, false}};
  std::vector<ResMgrMachine*> made;
  // Covers both the indexing and the reads of the topology maps below, and is released before the
  // machines' references are dropped.
  TracedLock topology(d.globalTopologyPath_lock, TracedLock::WRITE, "test", __LINE__, "topology");
  for (const Case& c : cases) {
    auto* m = new ResMgrMachine(c.name);
    m->get_ref("test");
    m->set_super_node(c.super_node);
    m->set_sector(c.sector);
    EXPECT_EQ(d.indexMachine(m), c.ok) << c.name;
    made.push_back(m);
  }
  // nodeb and nodea share number 3, so there is one tree with two machines. nodec is accepted
  // without numbers and adds no tree. noded has sector 5 but no super node and is refused, which
  // leaves nodea's sector 7 as the one sector.
  ASSERT_EQ(d.globalSuperNodePath.size(), 1u);
  EXPECT_EQ(d.globalSuperNodePath[3]->count(), 2);
  EXPECT_EQ(d.globalSectorPath.size(), 1u) << "a machine refused is indexed nowhere";
  // A second pass over unchanged machines adds nothing.
  EXPECT_TRUE(d.indexMachine(made[0]));
  EXPECT_EQ(d.globalSuperNodePath[3]->count(), 2);
  topology.release();
  for (ResMgrMachine* m : made) m->rel_ref("test");
}
