// Task is one kind of task of a node: its name, position in the node, type
// (master or parallel), how many instances it wants, the task ids assigned
// to it, what it runs (TaskVars) and its instances.
//
// Reference counted; the node that lists it holds one reference, and it
// holds one on each of its instances. It points back to its node without
// holding it.
// Not thread-safe: the step guards it.
#pragma once

#include "job/ChildList.h"
#include "job/TaskInstance.h"
#include "job/TaskVars.h"
#include "sdo/Context.h"
#include "util/SimpleVector.h"

class Node;

constexpr CV_Specification CV_VarTaskName = 44001;
constexpr CV_Specification CV_VarTaskIndex = 44002;
constexpr CV_Specification CV_VarTaskType = 44003;
constexpr CV_Specification CV_VarTaskNumTasks = 44004;
constexpr CV_Specification CV_VarTaskIds = 44005;
constexpr CV_Specification CV_VarTaskTaskVars = 44006;
constexpr CV_Specification CV_VarTaskInstances = 44007;

class Task : public Context {
 public:
  enum task_type { UNSPECIFIED = 0, MASTER = 1, PARALLEL = 2 };

  Task();
  ~Task() override;
  CV_Type sub_type() const override { return CV_TaskType; }
  const char* type_name() const override { return "Task"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;

  // ContextList membership: keyed by position in the node.
  Element* key() { return Element::allocate_int(_index); }
  int matches(Element* key);
  // Asks the routing thread's transaction, if any (job/JobStep.h): a node's
  // share of a step may leave a task out.
  int enableRoute();
  void attachTo(Node* n) { _node = n; }
  void detachFrom(Node* n) {
    if (_node == n) _node = nullptr;
  }

  // Appends an instance at the next position (the task takes a reference).
  void addTaskInstance(TaskInstance* ti);
  TaskInstance* taskInstance(int i) { return _instances.at(i); }
  int taskInstanceCount() const { return _instances.size(); }
  ChildList<TaskInstance, Task>& taskInstances() { return _instances; }

  // Calls f on every instance in list order; answers the last call's result,
  // 0 when there is no instance.
  template <class F>
  int traverseTaskInstances(F& f) {
    int r = 0;
    typename ContextList<TaskInstance>::cursor_t c = nullptr;
    for (TaskInstance* ti = _instances.next(c); ti; ti = _instances.next(c)) r = f(ti);
    return r;
  }

  const string& name() const { return _name; }
  void name(const string& n) { _name = n; }
  int index() const { return _index; }
  void index(int i) { _index = i; }
  task_type taskType() const { return static_cast<task_type>(_task_type); }
  void taskType(task_type t) { _task_type = t; }
  int isMaster() const { return _task_type == MASTER; }
  int numTasks() const { return _num_tasks; }
  void numTasks(int n) { _num_tasks = n; }
  Vector<int>& taskIds() { return _task_ids; }
  TaskVars& taskVars() { return _task_vars; }
  Node* node() const { return _node; }

  string _name;
  int _index = 0;
  int _task_type = UNSPECIFIED;
  int _num_tasks = 0;
  Vector<int> _task_ids{0, 5};

 private:
  TaskVars _task_vars;
  ChildList<TaskInstance, Task> _instances;
  Node* _node = nullptr;
};
