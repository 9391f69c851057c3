// Node is one node request of a step: its name, position in the step, the
// minimum and maximum number of machines it wants, its requirements and
// preferences expressions, its tasks and, once placed, the machines it got
// with what each machine gives it (NodeMachineUsage).
//
// Reference counted; the step that lists it holds one reference, and it
// holds one on each task. It points back to its step without holding it.
// Not thread-safe: the step guards it.
#pragma once

#include "job/ChildList.h"
#include "job/MachineAttrSet.h"
#include "job/NodeMachineUsage.h"
#include "job/Task.h"
#include "sdo/Context.h"

class CvMachine;
class Step;

constexpr CV_Specification CV_VarNodeName = 43001;
constexpr CV_Specification CV_VarNodeIndex = 43002;
constexpr CV_Specification CV_VarNodeMinInstances = 43003;
constexpr CV_Specification CV_VarNodeMaxInstances = 43004;
constexpr CV_Specification CV_VarNodeRequirements = 43005;
constexpr CV_Specification CV_VarNodePreferences = 43006;
constexpr CV_Specification CV_VarNodeTasks = 43007;
constexpr CV_Specification CV_VarNodeMachines = 43008;

class Node : public Context {
 public:
  Node();
  ~Node() override;
  CV_Type sub_type() const override { return CV_NodeType; }
  const char* type_name() const override { return "Node"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;

  // ContextList membership: keyed by position in the step.
  Element* key() { return Element::allocate_int(_index); }
  int matches(Element* key);
  int enableRoute() { return 1; }
  void attachTo(Step* s) { _step = s; }
  void detachFrom(Step* s) {
    if (_step == s) _step = nullptr;
  }

  // Appends a task at the next position (the node takes a reference).
  void addTask(Task* t);
  Task* task(int i) { return _tasks.at(i); }
  int taskCount() const { return _tasks.size(); }
  ChildList<Task, Node>& tasks() { return _tasks; }
  // The first task that is not the master task, or null.
  Task* getAnyNonMasterTask();
  // The number of task instances the node starts per machine: the task
  // counts of its tasks, the master task's only when include_master is set.
  int initiatorCount(int include_master) const;

  // Calls Task::traverseTaskInstances(f) on every task in list order.
  template <class F>
  void traverseTaskInstances(F& f) {
    typename ContextList<Task>::cursor_t c = nullptr;
    for (Task* t = _tasks.next(c); t; t = _tasks.next(c)) t->traverseTaskInstances(f);
  }

  // Machines: each paired with what it gives the node.
  typedef MachineAttrSet<NodeMachineUsage>::cursor_t machine_cursor_t;
  // Adds the machine with a new usage record; 0 when it is there already.
  int addMachine(CvMachine& m) { return _machines.add(m); }
  // The usage record the node pairs with the machine at the cursor, or null
  // when the cursor, its machine or the pairing is missing.
  NodeMachineUsage* machineUsage(machine_cursor_t& c) { return _machines.attributeAt(c); }
  NodeMachineUsage* machineUsage(const char* machine_name) { return _machines.attribute(machine_name); }
  CvMachine* getFirstMachine(machine_cursor_t& c) { return _machines.first(c); }
  CvMachine* getNextMachine(machine_cursor_t& c) { return _machines.next(c); }
  int machineCount() const { return _machines.count(); }
  MachineAttrSet<NodeMachineUsage>& machines() { return _machines; }

  const string& name() const { return _name; }
  void name(const string& n) { _name = n; }
  int index() const { return _index; }
  void index(int i) { _index = i; }
  int minInstances() const { return _min_instances; }
  void minInstances(int n) { _min_instances = n; }
  int maxInstances() const { return _max_instances; }
  void maxInstances(int n) { _max_instances = n; }
  const string& requirements() const { return _requirements; }
  void requirements(const string& r) { _requirements = r; }
  const string& preferences() const { return _preferences; }
  void preferences(const string& p) { _preferences = p; }
  Step* step() const { return _step; }

  string _name;
  int _index = 0;
  int _min_instances = 1;
  int _max_instances = 1;
  string _requirements;
  string _preferences;

 private:
  ChildList<Task, Node> _tasks;
  MachineAttrSet<NodeMachineUsage> _machines;
  Step* _step = nullptr;
};
