// The step's placement operations: saving the node requests, growing the
// nodes onto machines, the step's machine list and the task instances.
#include <vector>

#include "config/CvMachine.h"
#include "job/Node.h"
#include "job/Status.h"
#include "job/Step.h"
#include "job/StepWalk.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "net/Machine.h"

namespace {
// Copies just these five members and leaves the rest of to as it was. saveNodes and expandStep
// both rely on it, so a member that must survive either has to be listed here.
void copy_task_vars(TaskVars& to, TaskVars& from) {
  to._executable = from._executable;
  to._exec_args = from._exec_args;
  to._exec_path = from._exec_path;
  to._exec_size = from._exec_size;
  to._executable_index = from._executable_index;
}

// A new task (count 0) with what the task asks for, not what it was given.
Task* copy_task(Task& from) {
  auto* t = new Task;
  t->_name = from._name;
  t->_index = from._index;
  t->_task_type = from._task_type;
  t->_num_tasks = from._num_tasks;
  t->_task_ids = from._task_ids;
  copy_task_vars(t->taskVars(), from.taskVars());
  return t;
}

// Builds a new Node from the request side of from: the machines it was given are not carried over,
// and copy_task leaves out the task instances.
Node* copy_node(Node& from) {
  auto* n = new Node;
  n->_name = from._name;
  n->_index = from._index;
  n->_min_instances = from._min_instances;
  n->_max_instances = from._max_instances;
  n->_requirements = from._requirements;
  n->_preferences = from._preferences;
  ContextList<Task>::cursor_t c = nullptr;
  for (Task* t = from.tasks().next(c); t; t = from.tasks().next(c)) {
    Task* copy = copy_task(*t);
    // The index is read before addTask and put back after it, so the copy keeps its source's
    // number whatever addTask does to it.
    int index = copy->_index;
    n->addTask(copy);
    copy->index(index);
  }
  return n;
}

bool has_non_master_task(Node& n) {
  return n.getAnyNonMasterTask() != nullptr;
}
}  // namespace

void Step::saveNodes() {
  // A step without nodes saves none: nothing is made for it.
  if (!_saved_nodes.built() && _nodes.size() == 0) return;
  ContextList<Node>& saved = _saved_nodes.build();
  // Clearing first makes a repeated call replace the earlier copy instead of adding to it. If the
  // step has since lost its nodes, the saved list ends up empty.
  saved.clearList();
  ContextList<Node>::cursor_t c = nullptr;
  ContextList<Node>::cursor_t at = nullptr;
  for (Node* n = _nodes.next(c); n; n = _nodes.next(c)) saved.insert_last(copy_node(*n), at);
}

// Appends new nodes beside the existing ones, each with a single task. With nodes 3 and tasks 4
// the step gains three nodes whose tasks ask for 4 each. A tasks value of 0 is accepted; a refused
// call returns 0 and changes nothing.
int Step::expandStep(int nodes, int tasks, Node* model_node, Task* model_task, const Vector<int>* ids) {
  if (nodes < 1 || tasks < 0) return 0;
  for (int i = 0; i < nodes; ++i) {
    auto* n = new Node;
    if (model_node) {
      n->_name = model_node->_name;
      n->_requirements = model_node->_requirements;
      n->_preferences = model_node->_preferences;
    }
    n->_min_instances = 1;
    n->_max_instances = 1;
    auto* t = new Task;
    if (model_task) {
      t->_name = model_task->_name;
      t->_task_type = model_task->_task_type;
      copy_task_vars(t->taskVars(), model_task->taskVars());
    }
    t->_num_tasks = tasks;
    if (ids) t->_task_ids = *ids;
    n->addTask(t);
    addNode(n);
  }
  return nodes;
}

// Only adds, so a machine no node uses any more stays listed. The name check keeps one entry for a
// machine that several nodes share: nodes on a, b and on b, c count 3 additions to an empty list.
int Step::refreshMachineList() {
  int added = 0;
  ContextList<Node>::cursor_t nc = nullptr;
  for (Node* n = _nodes.next(nc); n; n = _nodes.next(nc)) {
    Node::machine_cursor_t mc = nullptr;
    for (CvMachine* m = n->getFirstMachine(mc); m; m = n->getNextMachine(mc)) {
      if (_machines.attribute(m->name())) continue;
      if (_machines.add(*m)) ++added;
    }
  }
  return added;
}

// Rebuilds the instances from the nodes' machines. Take a master plus a task of 2 with ids 0 to 3,
// on two machines: the first gets the master and ids 0 and 1, the second ids 2 and 3, and the
// result is 5.
int Step::addTaskInstances() {
  int built = 0;
  ContextList<Node>::cursor_t nc = nullptr;
  for (Node* n = _nodes.next(nc); n; n = _nodes.next(nc)) {
    ContextList<Task>::cursor_t tc = nullptr;
    for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc)) t->taskInstances().clearList();
    bool others = has_non_master_task(*n);
    // Task ids are handed out per task (by its position) across the
    // node's machines.
    std::vector<int> next_id(static_cast<size_t>(n->taskCount()), 0);
    Node::machine_cursor_t mc = nullptr;
    bool first_machine = true;
    for (CvMachine* m = n->getFirstMachine(mc); m; m = n->getNextMachine(mc)) {
      // The usage belongs to the machine mc stands on, so it is fetched before the cursor moves.
      // Without one, instances are still built but get no CPU.
      NodeMachineUsage* usage = n->machineUsage(mc);
      Vector<CpuUsage*>* cpus = usage ? &usage->cpuUsages() : nullptr;
      // Restarts on each machine but is shared by its tasks: two tasks of 2 take entries 0, 1 and
      // then 2, 3.
      int cpu_at = 0;
      int here = 0;
      tc = nullptr;
      size_t position = 0;
      for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc), ++position) {
        int count = t->isMaster() ? (first_machine ? 1 : 0) : t->numTasks();
        for (int k = 0; k < count; ++k) {
          auto* ti = new TaskInstance;
          ti->machineName(string(m->name()));
          if (!t->isMaster()) {
            int& pos = next_id[position];
            // An instance beyond the end of the id list gets -1.
            ti->id(pos < t->taskIds().size() ? t->taskIds()[pos] : -1);
            ++pos;
          }
          // A master takes no CPU while other tasks share the node; alone, it takes entry 0.
          int take = -1;
          if (!t->isMaster())
            take = cpu_at++;
          else if (!others)
            take = 0;
          if (cpus && take >= 0 && take < cpus->size() && (*cpus)[take])
            ti->cpuUsage().assign(*(*cpus)[take]);
          t->addTaskInstance(ti);
          ++here;
          ++built;
        }
      }
      if (usage) usage->count(here);
      first_machine = false;
    }
  }
  return built;
}

void Step::addNetworkUsage(CvNetworkUsage* u) {
  if (!u) return;
  ContextList<CvNetworkUsage>::cursor_t c = nullptr;
  _network_usages.build().insert_last(u, c);
}

int Step::replaceMigrationMachine(CvMachine& from, CvMachine& to) {
  // The name is copied up front, so the later steps do not depend on from once the list has
  // replaced it.
  string from_name(from.name());
  if (!_machines.replace(from_name.c_str(), to)) return 0;
  ContextList<Node>::cursor_t nc = nullptr;
  for (Node* n = _nodes.next(nc); n; n = _nodes.next(nc)) n->machines().replace(from_name.c_str(), to);
  string to_name(to.name());
  for_each_task_instance(this, [&](Node*, Task*, TaskInstance* ti) {
    if (Machine::nameCompare(ti->machineName().c_str(), from_name.c_str()) == 0) ti->machineName(to_name);
    return false;
  });
  return 1;
}
