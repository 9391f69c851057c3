// The step's placement operations, CPU sets, and the network usages and
// wall-clock flag that travel with a placed step.
#include <gtest/gtest.h>

#include "job/CpuUsage.h"
#include "job/CvNetworkUsage.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/tests/JobTestSupport.h"
#include "util/BitArray.h"

namespace {

using jobtest::machine;

// The numbers sit on both sides of two borders: 63 and 64, where a 64-bit word would end, and the
// last permitted number and kMaxBits itself.
TEST(StepPlacementTest, BitArrayTakesOnlyNumbersInRange) {
  struct Case {
    int n;
    int taken;
  } cases[] = {{0, 1}, {63, 1}, {64, 1}, {BitArray::kMaxBits - 1, 1}, {BitArray::kMaxBits, 0}, {-1, 0}};
  BitArray bits;
  for (const Case& c : cases) {
    EXPECT_EQ(bits.set(c.n), c.taken) << c.n;
    // A refused number must also read as not set, so isSet has to cope with -1 and kMaxBits.
    EXPECT_EQ(bits.isSet(c.n) != 0, c.taken == 1) << c.n;
  }
  EXPECT_EQ(bits.count(), 4);
  bits.set(64);
  EXPECT_EQ(bits.count(), 4) << "a member is counted once";
  CpuUsage u(bits);
  string text;
  // The last member is kMaxBits - 1, so this text pins the limit at 65536. Members are listed in
  // ascending order.
  EXPECT_EQ(u.to_string(text), string("0,63,64,65535"));
  EXPECT_EQ(u.cpuCount(), 4);
}

class StepPlacementFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    step = new Step;
    // The test holds a reference of its own, and TearDown gives it back instead of deleting the
    // step.
    step->get_ref("test");
  }
  void TearDown() override {
    step->rel_ref("test");
    // The machine registry is shared by the whole process, so machines made by one test would
    // otherwise be found by the next.
    Machine::clearRegistry();
  }
  Step* step = nullptr;
};

TEST_F(StepPlacementFixture, ExpandedNodeCopiesTheModelAndSavedNodesStayApart) {
  auto* model = new Node;
  model->requirements(string("(Arch == \"x86\")"));
  auto* mt = new Task;
  mt->taskType(Task::PARALLEL);
  mt->numTasks(4);
  mt->taskVars().executable(string("/bin/app"));
  model->addTask(mt);
  step->addNode(model);
  // Saved before the step is expanded and the model changed, so the one saved node shows the model
  // with 4 tasks and a minimum of 1.
  step->saveNodes();
  Vector<int> ids(0, 5);
  ids.insert(8);
  ids.insert(9);
  // Adds one node of 2 tasks beside the model, which makes two nodes. A count of 0 on the next
  // line adds none and returns 0.
  EXPECT_EQ(step->expandStep(1, 2, model, mt, &ids), 1);
  EXPECT_EQ(step->expandStep(0, 2, model, mt, nullptr), 0);
  ASSERT_EQ(step->nodeCount(), 2);
  Node* n = step->getNode(1);
  EXPECT_EQ(n->requirements(), model->requirements());
  EXPECT_EQ(n->minInstances(), 1);
  EXPECT_EQ(n->maxInstances(), 1);
  ASSERT_EQ(n->taskCount(), 1);
  // The task count comes from the call, 2, and not from the model's 4, while the executable is
  // copied from the model.
  EXPECT_EQ(n->task(0)->numTasks(), 2);
  EXPECT_EQ(n->task(0)->taskIds().size(), 2);
  EXPECT_EQ(n->task(0)->taskVars().executable(), string("/bin/app"));
  model->minInstances(7);
  ASSERT_EQ(step->savedNodeCount(), 1);
  ContextList<Node>::cursor_t c = nullptr;
  Node* saved = step->nextSavedNode(c);
  EXPECT_EQ(saved->minInstances(), 1) << "the saved copy does not follow the node";
  EXPECT_EQ(saved->task(0)->numTasks(), 4);
}

// Two machines with 2 tasks each give 4 instances, and the master adds one, hence 5. Machine a is
// filled before b, so a takes the ids 5 and 6 and b takes 7; with the ids used up, the last
// instance gets -1.
TEST_F(StepPlacementFixture, InstancesFollowMachinesTaskIdsAndCpus) {
  step->expandStep(1, 2, nullptr, nullptr, nullptr);
  Node* n = step->getNode(0);
  n->task(0)->taskType(Task::PARALLEL);
  for (int id : {5, 6, 7}) n->task(0)->taskIds().insert(id);
  auto* master = new Task;
  master->taskType(Task::MASTER);
  master->numTasks(1);
  n->addTask(master);
  n->addMachine(*machine("a"));
  n->addMachine(*machine("b"));
  Vector<CpuUsage*> cpus(0, 5);
  auto* c = new CpuUsage;
  // Only b has a CPU set, and only one. It goes to the first instance on b, and the second one
  // there is left with an empty set.
  c->addCpu(3);
  cpus.insert(c);
  n->machineUsage("b")->cpuUsages(cpus);

  EXPECT_EQ(step->refreshMachineList(), 2);
  EXPECT_EQ(step->refreshMachineList(), 0) << "listed machines are not added again";
  EXPECT_EQ(step->addTaskInstances(), 5);
  // The total stays at 5 and the task below still has 4 instances, so the old ones are replaced
  // and not added to.
  EXPECT_EQ(step->addTaskInstances(), 5) << "instances are built anew";
  Task* t = n->task(0);
  struct Want {
    int id;
    const char* machine;
    const char* cpus;
  } want[] = {{5, "a", ""}, {6, "a", ""}, {7, "b", "3"}, {-1, "b", ""}};
  ASSERT_EQ(t->taskInstanceCount(), 4);
  for (int i = 0; i < 4; ++i) {
    TaskInstance* ti = t->taskInstance(i);
    string text;
    EXPECT_EQ(ti->id(), want[i].id) << i;
    EXPECT_EQ(ti->machineName(), string(want[i].machine)) << i;
    EXPECT_EQ(ti->cpuUsage().to_string(text), string(want[i].cpus)) << i;
  }
  ASSERT_EQ(master->taskInstanceCount(), 1);
  EXPECT_EQ(master->taskInstance(0)->machineName(), string("a"));
  // Machine a has two parallel instances and the master, b only its two parallel ones.
  EXPECT_EQ(n->machineUsage("a")->count(), 3);
  EXPECT_EQ(n->machineUsage("b")->count(), 2);
}

TEST_F(StepPlacementFixture, NetworkUsagesAndWallClockFlagTravelOnlyWhenSet) {
  // Encoded before anything is set; it is the size to compare with and, further down, the input
  // for a step that receives neither item.
  std::string plain = jobtest::encode_framed(step);
  auto* u = new CvNetworkUsage;
  // The id needs 40 bits, so a cut to 32 bits on the way would be noticed.
  u->setNetworkId(0xabcdef0123ull);
  u->subsystem(CvNetworkUsage::US);
  u->windows(1);
  u->setProtocols(string("MPI"));
  u->setNetworkType(CvNetworkUsage::MULTILINK_NETWORK);
  step->addNetworkUsage(u);
  step->startdEnforceWallClock(1);
  std::string placed = jobtest::encode_framed(step);
  EXPECT_GT(placed.size(), plain.size());

  auto* back = new Step;
  back->get_ref("test");
  ASSERT_TRUE(jobtest::decode_into(placed, *back));
  EXPECT_EQ(back->startdEnforceWallClock(), 1);
  ASSERT_EQ(back->networkUsageCount(), 1);
  ContextList<CvNetworkUsage>::cursor_t c = nullptr;
  CvNetworkUsage* got = back->nextNetworkUsage(c);
  EXPECT_EQ(got->getNetworkId(), 0xabcdef0123ull);
  EXPECT_TRUE(got->isUS());
  EXPECT_EQ(got->windows(), 1);
  EXPECT_EQ(got->getProtocols(), string("MPI"));
  EXPECT_EQ(got->getNetworkType(), CvNetworkUsage::MULTILINK_NETWORK);
  back->rel_ref("test");

  // A fresh step reading the short form has to end with no usages and a flag of 0, without failing
  // on what is absent.
  auto* bare = new Step;
  bare->get_ref("test");
  ASSERT_TRUE(jobtest::decode_into(plain, *bare));
  EXPECT_EQ(bare->networkUsageCount(), 0);
  EXPECT_EQ(bare->startdEnforceWallClock(), 0);
  bare->rel_ref("test");
}

}  // namespace
