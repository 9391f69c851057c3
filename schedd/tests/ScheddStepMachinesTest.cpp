// The machines of a step record: the machine of the step's primary task
// instance, and a migration target taking its source's place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddMachine.h"
#include "ScheddStep.h"
#include "config/CvMachine.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "tests/FiledStepFixture.h"
#include "tests/ScheddTestPeer.h"

namespace {

// Files one job with one step in the daemon and lets each test lay out the step's nodes, tasks and
// machines before looking at the resulting record.
class ScheddStepMachinesTest : public schedd_test::FiledStepTest<schedd_test::QueueRecordingDaemon> {
 protected:
  void SetUp() override { makeJob("host.8", "host.8.0"); }
  // A node whose tasks have instances on the named machines, one task per
  // list ("" for a task without instances), the first of them of type.
  void node(Task::task_type first_type, std::vector<std::vector<const char*>> tasks) {
    auto* n = new Node;
    bool first = true;
    for (auto& instances : tasks) {
      auto* t = new Task;
      // Later tasks are PARALLEL whatever first_type is, so a node has at most one master task and
      // it comes first.
      t->taskType(first ? first_type : Task::PARALLEL);
      first = false;
      for (const char* m : instances) {
        auto* ti = new TaskInstance;
        ti->machineName(string(m));
        t->addTaskInstance(ti);
      }
      n->addTask(t);
    }
    step->addNode(n);
  }
  void onMachines() {
    for (const char* m : {"127.0.0.2", "127.0.0.3"}) addMachine(m, statusIn(Status::STATE_RUNNING));
    // A fatal failure ends just this function, so a caller that must stop as well has to wrap the
    // call in the same macro.
    ASSERT_NO_FATAL_FAILURE(fileJob());
  }
  std::string primary() {
    // The step is held for read while its machine is looked up.
    StepLockGuard stepHold(ss, TracedLock::READ, "test");
    CvMachine* m = ss->getPrimaryMachine();
    // A null machine becomes the word none, so the cases can compare plain strings.
    return m ? m->name() : "none";
  }
};

TEST_F(ScheddStepMachinesTest, ThePrimaryMachineIsThatOfTheMasterTaskOrOfAnInteractiveJobsFirstInstance) {
  struct Case {
    const char* what;
    Job::step_type type;
    Task::task_type first_task;
    std::vector<std::vector<const char*>> tasks;
    // A batch job gets none when its master task has no instances, when it has no master task, or
    // when the instance's machine is not among the step's machines. It does not fall back to
    // another task.
    const char* want;
  };
  const Case cases[] = {
      {"batch: the master task's first instance",
       Job::BATCH,
       Task::MASTER,
       {{"127.0.0.3", "127.0.0.2"}, {"127.0.0.2"}},
       "127.0.0.3"},
      {"batch: a master task without instances", Job::BATCH, Task::MASTER, {{}, {"127.0.0.2"}}, "none"},
      {"batch: no master task", Job::BATCH, Task::PARALLEL, {{"127.0.0.2"}}, "none"},
      {"interactive: a task without instances is passed over",
       Job::INTERACTIVE,
       Task::PARALLEL,
       {{}, {"127.0.0.2", "127.0.0.3"}},
       "127.0.0.2"},
      {"an instance on a machine the step does not list", Job::BATCH, Task::MASTER, {{"127.0.0.9"}}, "none"},
  };
  // The machines are filed once for all the cases, which then differ in job type and nodes.
  onMachines();
  for (const Case& c : cases) {
    job->stepType(c.type);
    // Removes the previous case's nodes, whose master task could otherwise supply the answer.
    step->nodes().clearList();
    node(c.first_task, c.tasks);
    EXPECT_EQ(primary(), c.want) << c.what;
  }
}

TEST_F(ScheddStepMachinesTest, AMigrationTargetTakesItsSourcesPlaceWithItsStatus) {
  node(Task::MASTER, {{"127.0.0.2"}, {"127.0.0.3"}});
  ASSERT_NO_FATAL_FAILURE(onMachines());
  Node* n = step->getNode(0);
  // The node keeps its own list of machines besides the step's, and the replacement has to update
  // both.
  for (Machine* m : held) n->addMachine(*dynamic_cast<CvMachine*>(m));
  Machine* target = Machine::get_machine("127.0.0.4");
  // Added at the end, so held[1] is still the source, 127.0.0.3.
  held.push_back(target);
  Status* moved = step->machineStatus("127.0.0.3");
  // Cleared so that the check after the move proves that the replacement filled this slot.
  ss->completion_record[1] = nullptr;

  StepLockGuard stepHold(ss, TracedLock::WRITE, "test");
  // A source the step does not have, and an unknown target: nothing moves.
  ss->replaceMigrationMachine(string("127.0.0.9"), string("127.0.0.4"));
  // Here the source exists but the target is unknown. The target must be resolved before the
  // source is removed, or the step would be left with one machine.
  ss->replaceMigrationMachine(string("127.0.0.3"), string("no-such-machine"));
  EXPECT_STREQ(ss->machine_list[1]->name(), "127.0.0.3");
  EXPECT_EQ(step->machineCount(), 2);

  ss->replaceMigrationMachine(string("127.0.0.3"), string("127.0.0.4"));
  // The target takes over slot 1, so the indexes of the other machines stay valid.
  EXPECT_EQ(ss->machine_list[1], dynamic_cast<CvMachine*>(target));
  EXPECT_EQ(ss->completion_record[1], moved) << "the target's status is the one the source had";
  // The same Status object is now found under the new name, and the old name finds nothing.
  EXPECT_EQ(step->machineStatus("127.0.0.4"), moved);
  EXPECT_EQ(step->machineStatus("127.0.0.3"), nullptr);
  std::vector<std::string> order, on_node;
  // A null cursor starts the walk at the first machine. Collecting names in order would expose a
  // target appended at the end of a longer list or put before 127.0.0.2.
  MachineAttrSet<Status>::cursor_t c = nullptr;
  for (CvMachine* m = step->getFirstMachine(c); m; m = step->getNextMachine(c)) order.push_back(m->name());
  EXPECT_EQ(order, (std::vector<std::string>{"127.0.0.2", "127.0.0.4"})) << "in the source's place";
  Node::machine_cursor_t nc = nullptr;
  for (CvMachine* m = n->getFirstMachine(nc); m; m = n->getNextMachine(nc)) on_node.push_back(m->name());
  EXPECT_EQ(on_node, (std::vector<std::string>{"127.0.0.2", "127.0.0.4"}));
  // The task instance that named the source now names the target, while the instance on the other
  // machine is left alone.
  EXPECT_STREQ(n->task(1)->taskInstance(0)->machineName().c_str(), "127.0.0.4");
  EXPECT_STREQ(n->task(0)->taskInstance(0)->machineName().c_str(), "127.0.0.2");
  // The running step is listed on the machine it now runs on, and no longer
  // on the one it left.
  EXPECT_EQ(dynamic_cast<ScheddMachine*>(held[1])->queuedStepCount(), 0);
  EXPECT_EQ(dynamic_cast<ScheddMachine*>(target)->queuedStepCount(), 1);
}

}  // namespace
