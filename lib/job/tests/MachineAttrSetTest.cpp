/*
 * Exercises the ordered set of machines that steps and nodes keep, each machine paired with a
 * status or a usage. The tests cover order and lookup by name, the references held on machines,
 * travel in the full and the fast form, and routing while another thread changes a machine.
 * Machines come from a process-wide registry, so tests that use the same name work on the same
 * object. For that reason reference counts are compared with an earlier reading, and the registry
 * is cleared only after the last test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/CvMachine.h"
#include "job/MachineAttrSet.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/tests/JobTestSupport.h"
#include "thread/LockTrace.h"

namespace {
using jobtest::machine;

// The machines the tests met stay in the process's registry until the end.
class RegistryEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { Machine::clearRegistry(); }
};
// The initializer registers the environment before main starts the tests. Gtest takes ownership of
// it, so nothing here deletes it.
const auto* const g_registry_env = ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);

TEST(MachineAttrSetTest, MachinesKeepTheirOrderAndAreFoundByName) {
  Step s;
  Status st;
  st.state(Status::STATE_PENDING);
  EXPECT_EQ(s.machines().add(*machine("zeta"), &st), 1);
  EXPECT_EQ(s.machines().add(*machine("alpha")), 1);
  // Names compare without regard to case: 0 means nothing was added, and zeta keeps its place and
  // its PENDING status.
  EXPECT_EQ(s.machines().add(*machine("ZETA")), 0) << "one entry per machine name";
  EXPECT_EQ(s.machineCount(), 2);
  MachineAttrSet<Status>::cursor_t c = nullptr;
  EXPECT_STREQ(s.getFirstMachine(c)->name(), "zeta");
  // The attribute is read at the cursor, so it must be asked for before the cursor moves on to the
  // next machine.
  EXPECT_EQ(s.machines().attributeAt(c)->state(), Status::STATE_PENDING);
  EXPECT_STREQ(s.getNextMachine(c)->name(), "alpha");
  // alpha was added without a status and still has one, in the IDLE state.
  EXPECT_EQ(s.machines().attributeAt(c)->state(), Status::STATE_IDLE);
  EXPECT_EQ(s.getNextMachine(c), nullptr);
  EXPECT_EQ(s.machineStatus("Zeta")->state(), Status::STATE_PENDING);
  EXPECT_EQ(s.machineStatus("nowhere"), nullptr);
}

TEST(MachineAttrSetTest, TheSetHoldsOneReferenceOnEachMachine) {
  CvMachine* m = machine("refcounted");
  int before = m->display_ref();
  {
    // The inner scope destroys the step, and with it the set, before the count is read again.
    Step s;
    s.machines().add(*m);
    EXPECT_GT(m->display_ref(), before);
  }
  EXPECT_EQ(m->display_ref(), before);
}

TEST(MachineAttrSetTest, ANodeFindsTheUsageOfTheMachineAtACursor) {
  Node n;
  n.addMachine(*machine("n1"));
  n.addMachine(*machine("n2"));
  n.machineUsage("n2")->count(5);
  Node::machine_cursor_t c = nullptr;
  EXPECT_EQ(n.machineUsage(c), nullptr) << "no cursor";
  n.getFirstMachine(c);
  // n1's usage exists although nobody touched it, which is why its count is 0 rather than the
  // lookup being null.
  EXPECT_EQ(n.machineUsage(c)->count(), 0);
  n.getNextMachine(c);
  EXPECT_EQ(n.machineUsage(c)->count(), 5);
  EXPECT_EQ(n.machineUsage("N2")->count(), 5);
  UiLink<CvMachine> empty{};
  Node::machine_cursor_t none = &empty;
  EXPECT_EQ(n.machineUsage(none), nullptr) << "a link without a machine";
}

TEST(MachineAttrSetTest, StepMachinesTravelWithTheirStatuses) {
  Step* sent = jobtest::make_step("h1.9.0", 0, 1, 1);
  sent->get_ref("test");
  std::string bytes = jobtest::encode_framed(sent);
  auto* got = dynamic_cast<Step*>(jobtest::decode_framed(bytes));
  ASSERT_NE(got, nullptr);
  got->get_ref("test");
  ASSERT_EQ(got->machineCount(), 2);
  MachineAttrSet<Status>::cursor_t c = nullptr;
  EXPECT_STREQ(got->getFirstMachine(c)->name(), "m0");
  Status* st = got->machineStatus("m1");
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->state(), Status::STATE_RUNNING);
  EXPECT_TRUE(st->messages()[0] == "started on m1");
  ASSERT_NE(st->dispatchUsage(), nullptr);
  EXPECT_EQ(got->getNode(0)->machineCount(), 2);
  EXPECT_EQ(got->getNode(0)->machineUsage("m1")->cpuUsages().size(), 1);
  // Encoding the decoded step again compares the fields that the checks above do not name.
  EXPECT_EQ(jobtest::encode_framed(got), bytes);

  // The fast form of the set, as status messages carry it.
  auto* buf = new BufferFileDesc;
  CvStream out(buf);
  out.encode();
  ASSERT_TRUE(sent->machines().routeFastPath(out) && out.endofrecord(1));
  Step fast;
  // These bytes still carry their record marks, so they go in as they are, without with_mark.
  CvStream in(new BufferFileDesc(buf->bytes()));
  in.decode();
  ASSERT_TRUE(fast.machines().routeFastPath(in));
  ASSERT_EQ(fast.machineCount(), 2);
  EXPECT_EQ(fast.machineStatus("m0")->state(), Status::STATE_RUNNING);
  got->rel_ref("test");
  sent->rel_ref("test");
}

// A machine is one record of the process, shared by every step that lists
// it: steps are routed out and in (which merges into the record) without the
// record's lock while its owner changes it under that lock.
TEST(MachineAttrSetConcurrency, RoutingStepsWhileTheOwnerChangesTheirMachineIsSafe) {
  Step* sent = jobtest::make_step("h1.9.0", 0, 1, 1);
  sent->get_ref("test");
  const std::string bytes = jobtest::encode_framed(sent);
  CvMachine* m = machine("m0");
  std::atomic<bool> done{false};
  std::thread owner([&] {
    // The lock is taken anew on each turn, so the changes interleave with the routing below
    // instead of excluding it for the whole run.
    for (long i = 0; !done; ++i) {
      TracedLock record(m->recordLock(), TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__,
                        "lock for machine m0");
      m->set_disk(i);
    }
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_FALSE(jobtest::encode_framed(sent).empty());
    Element* got = jobtest::decode_framed(bytes);
    // An ASSERT here would leave the test with the owner thread still running, and destroying a
    // joinable thread ends the process.
    EXPECT_NE(got, nullptr);
    if (got) release_element(got);
  }
  // The flag must be set before the join, because the owner loops until it sees it.
  done = true;
  owner.join();
  sent->rel_ref("test");
}

}  // namespace
