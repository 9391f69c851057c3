// A step's nodes on the central manager: a step of job command file
// keywords `node` and `tasks_per_node` is placed on that many distinct
// machines, waits while fewer are free, and each of its machines gets the
// task instances its node asks for (the master task once, on the first
// machine, and tasks_per_node instances of the parallel task on each).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "NegotiatorDaemon.h"
#include "config/CvMachine.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepWalk.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "net/Machine.h"
#include "submit/JobCommandFile.h"

namespace {

// The job of a one-step job command file with the given keywords, its id
// assigned as a scheduling daemon assigns it; null (with a failure) when
// the file does not parse.
Job* parsed_job(const std::string& keywords, int number) {
  std::string text = "#!/bin/sh\n" + keywords + "#CORVA step\ntrue\n";
  JobCommandFile::Options o;
  o.submit_cwd = "/tmp";
  std::string error;
  Job* job = JobCommandFile::parse(text, "/tmp/job.cmd", o, nullptr, error);
  EXPECT_NE(job, nullptr) << error;
  if (job) JobCommandFile::assignId(job, "127.0.0.1", number);
  return job;
}

Step* first_step(Job* job) {
  Job::cursor_t c = nullptr;
  return job->getFirstJobStep(c);
}

// Per machine name: the master and the parallel task instances on it.
struct Instances {
  int master = 0;
  int parallel = 0;
};

std::map<std::string, Instances> instances_by_machine(Step* step) {
  std::map<std::string, Instances> out;
  for_each_task_instance(step, [&](Node*, Task* t, TaskInstance* ti) {
    Instances& i = out[ti->machineName().c_str()];
    (t->isMaster() ? i.master : i.parallel)++;
    return false;
  });
  return out;
}

std::vector<std::string> machine_names(Step* step) {
  std::vector<std::string> names;
  MachineAttrSet<Status>::cursor_t c = nullptr;
  for (CvMachine* m = step->machines().first(c); m; m = step->machines().next(c)) names.push_back(m->name());
  return names;
}

struct Case {
  const char* keywords;
  int machines;
  int tasks_per_node;
};

const Case kCases[] = {
    {"", 1, 0},
    {"#CORVA job_type = parallel\n#CORVA node = 1\n", 1, 1},
    {"#CORVA job_type = parallel\n#CORVA node = 2\n", 2, 1},
    {"#CORVA job_type = parallel\n#CORVA node = 4\n", 4, 1},
    {"#CORVA job_type = parallel\n#CORVA node = 2\n#CORVA tasks_per_node = 2\n", 2, 2},
    {"#CORVA job_type = parallel\n#CORVA node = 4\n#CORVA tasks_per_node = 2\n", 4, 2},
    // A range asks for its minimum.
    {"#CORVA job_type = parallel\n#CORVA node = 2, 3\n", 2, 1},
};

const char* const kMachines[] = {"np1", "np2", "np3", "np4", "np5"};

class NodePlacementTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    for (const char* name : kMachines)
      if (Machine* m = Machine::get_machine(name)) m->rel_ref("test");
  }
};

TEST_P(NodePlacementTest, TheStepTakesItsNodesMachineCountWithItsTasksOnEach) {
  const Case& c = GetParam();
  Job* job = parsed_job(c.keywords, 1);
  ASSERT_NE(job, nullptr);
  Step* step = first_step(job);
  EXPECT_EQ(NegotiatorDaemon::machinesWanted(step), c.machines);

  // Placed on the first machines of the list, as a placement hands them.
  step->machines().clear();
  for (int i = 0; i < c.machines; ++i) {
    auto* m = dynamic_cast<CvMachine*>(Machine::get_machine(kMachines[i]));
    ASSERT_NE(m, nullptr);
    step->machines().add(*m);
    m->rel_ref("test");
  }
  NegotiatorDaemon::assignNodes(step);
  ASSERT_EQ(step->nodeCount(), 1);
  EXPECT_EQ(step->getNode(0)->machineCount(), c.machines);
  std::map<std::string, Instances> got = instances_by_machine(step);
  ASSERT_EQ(got.size(), static_cast<size_t>(c.machines));
  for (int i = 0; i < c.machines; ++i) {
    SCOPED_TRACE(kMachines[i]);
    EXPECT_EQ(got[kMachines[i]].master, i == 0 ? 1 : 0);
    EXPECT_EQ(got[kMachines[i]].parallel, c.tasks_per_node);
  }
  // The tasks' ids are the step's, from 0, machine by machine; the master
  // task has none.
  std::vector<std::pair<int, std::string>> ids;
  for_each_task_instance(step, [&](Node*, Task* t, TaskInstance* ti) {
    if (t->isMaster())
      EXPECT_EQ(ti->id(), -1) << "the master task";
    else
      ids.emplace_back(ti->id(), ti->machineName().c_str());
    return false;
  });
  ASSERT_EQ(ids.size(), static_cast<size_t>(c.machines * c.tasks_per_node));
  for (size_t k = 0; k < ids.size(); ++k) {
    EXPECT_EQ(ids[k].first, static_cast<int>(k));
    EXPECT_EQ(ids[k].second, kMachines[k / static_cast<size_t>(c.tasks_per_node)]) << "task " << k;
  }
  job->rel_ref("test");
}

TEST_P(NodePlacementTest, TheStepWaitsUntilEnoughDistinctMachinesAreFree) {
  const Case& c = GetParam();
  Job* job = parsed_job(c.keywords, 2);
  ASSERT_NE(job, nullptr);
  Step* step = first_step(job);
  NegotiatorDaemon d;
  // One machine fewer than the step needs: it waits.
  for (int i = 0; i < c.machines - 1; ++i) d.startdMachine(kMachines[i], true);
  d.jobArrived(job, "127.0.0.1");
  EXPECT_EQ(d.placeSteps(), 0);
  EXPECT_EQ(d.idleSteps(), 1);
  // With enough, it goes on that many distinct machines.
  d.startdMachine(kMachines[c.machines - 1], true);
  d.startdMachine(kMachines[c.machines], true);
  EXPECT_EQ(d.placeSteps(), 1);
  EXPECT_EQ(d.idleSteps(), 0);
  std::vector<std::string> names = machine_names(step);
  EXPECT_EQ(names.size(), static_cast<size_t>(c.machines));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "distinct machines";
  EXPECT_EQ(step->getNode(0)->machineCount(), c.machines);
  job->rel_ref("test");
}

// Each machine's usage counts the instances placed on it; an interactive
// job's step has no master task instance, so none is counted.
TEST_P(NodePlacementTest, EachMachinesUsageCountsTheInstancesOnIt) {
  const Case& c = GetParam();
  for (bool interactive : {false, true}) {
    SCOPED_TRACE(interactive ? "interactive" : "batch");
    Job* job = parsed_job(c.keywords, 3);
    ASSERT_NE(job, nullptr);
    if (interactive) job->stepType(Job::INTERACTIVE);
    Step* step = first_step(job);
    step->machines().clear();
    for (int i = 0; i < c.machines; ++i) {
      auto* m = dynamic_cast<CvMachine*>(Machine::get_machine(kMachines[i]));
      ASSERT_NE(m, nullptr);
      step->machines().add(*m);
      m->rel_ref("test");
    }
    NegotiatorDaemon::assignNodes(step);
    std::map<std::string, Instances> got = instances_by_machine(step);
    Node* n = step->getNode(0);
    Node::machine_cursor_t mc = nullptr;
    int machines = 0;
    for (CvMachine* m = n->getFirstMachine(mc); m; m = n->getNextMachine(mc), ++machines) {
      SCOPED_TRACE(m->name());
      const Instances& here = got[m->name()];
      EXPECT_EQ(here.master, !interactive && machines == 0 ? 1 : 0);
      NodeMachineUsage* usage = n->machineUsage(mc);
      ASSERT_NE(usage, nullptr);
      EXPECT_EQ(usage->count(), here.master + here.parallel);
    }
    EXPECT_EQ(machines, c.machines);
    job->rel_ref("test");
  }
}

INSTANTIATE_TEST_SUITE_P(Nodes, NodePlacementTest, ::testing::ValuesIn(kCases));

// A step of several nodes: each node takes its own machine count of the
// placement's machines, in order.
TEST(NodePlacement, EachNodeOfAStepTakesItsOwnMachinesInTurn) {
  for (const char* name : kMachines)
    if (Machine* m = Machine::get_machine(name)) m->rel_ref("test");
  Step* step = Step::createNew();
  step->get_ref("test");
  step->id(string("127.0.0.1.3.0"));
  const int counts[] = {1, 3};
  for (int n : counts) {
    auto* node = new Node;
    node->minInstances(n);
    node->maxInstances(n);
    auto* master = new Task;
    master->_task_type = Task::MASTER;
    master->_num_tasks = 1;
    node->addTask(master);
    auto* parallel = new Task;
    parallel->_task_type = Task::PARALLEL;
    parallel->_num_tasks = 2;
    node->addTask(parallel);
    step->addNode(node);
  }
  EXPECT_EQ(NegotiatorDaemon::machinesWanted(step), 4);
  for (int i = 0; i < 4; ++i) {
    auto* m = dynamic_cast<CvMachine*>(Machine::get_machine(kMachines[i]));
    ASSERT_NE(m, nullptr);
    step->machines().add(*m);
    m->rel_ref("test");
  }
  NegotiatorDaemon::assignNodes(step);
  std::vector<std::vector<std::string>> by_node(2);
  for (int i = 0; i < 2; ++i) {
    Node* n = step->getNode(i);
    Node::machine_cursor_t c = nullptr;
    for (CvMachine* m = n->getFirstMachine(c); m; m = n->getNextMachine(c)) by_node[i].push_back(m->name());
  }
  EXPECT_EQ(by_node[0], (std::vector<std::string>{"np1"}));
  EXPECT_EQ(by_node[1], (std::vector<std::string>{"np2", "np3", "np4"}));
  // Each node's master task on its own first machine.
  std::map<std::string, Instances> got = instances_by_machine(step);
  EXPECT_EQ(got["np1"].master, 1);
  EXPECT_EQ(got["np2"].master, 1);
  EXPECT_EQ(got["np3"].master + got["np4"].master, 0);
  for (const char* name : {"np1", "np2", "np3", "np4"}) EXPECT_EQ(got[name].parallel, 2) << name;
  step->rel_ref("test");
}

}  // namespace
