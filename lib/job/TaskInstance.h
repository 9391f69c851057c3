// TaskInstance is one running copy of a task on a machine: its task
// instance id, its position among the task's instances, its state
// (TaskInstance::state_code, an enumeration of its own), the machine it runs
// on (by name), the CPUs it uses and the resource set it was given.
//
// Reference counted; the task that lists it holds one reference. It points
// back to its task without holding it.
// Not thread-safe: the step guards it.
#pragma once

#include "job/CpuUsage.h"
#include "sdo/Context.h"

class Process;
class Task;

constexpr int CV_TaskInstanceType = 58;

constexpr CV_Specification CV_VarTaskInstanceId = 46001;
constexpr CV_Specification CV_VarTaskInstanceIndex = 46002;
constexpr CV_Specification CV_VarTaskInstanceState = 46003;
constexpr CV_Specification CV_VarTaskInstanceMachineName = 46004;
constexpr CV_Specification CV_VarTaskInstanceCpuUsage = 46005;
constexpr CV_Specification CV_VarTaskInstanceRSetName = 46006;

class TaskInstance : public Context {
 public:
  enum state_code {
    STATE_PENDING = 0,
    STATE_READY = 1,
    STATE_RUNNING = 2,
    STATE_COMPLETED = 3,
    STATE_REJECTED = 4,
    STATE_REMOVED = 5,
    STATE_VACATED = 6,
    STATE_CANCELED = 7
  };

  TaskInstance() = default;
  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_TaskInstanceType); }
  const char* type_name() const override { return "TaskInstance"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;

  // ContextList membership: keyed by the position among the task's
  // instances, which is unique where the instance ids may not yet be.
  Element* key() { return Element::allocate_int(_index); }
  int matches(Element* key);
  int enableRoute() { return 1; }

  static const char* stateName(state_code s);
  const char* stateName() const { return stateName(state()); }
  state_code state() const { return static_cast<state_code>(_state); }
  void state(state_code s) { _state = s; }
  // Completed, rejected, removed, vacated or canceled.
  int isTerminated() const;

  int id() const { return _id; }
  void id(int i) { _id = i; }
  int index() const { return _index; }
  void index(int i) { _index = i; }
  const string& machineName() const { return _machine_name; }
  void machineName(const string& n) { _machine_name = n; }
  // The process that runs the instance on its node, while it runs (the
  // starter's, not routed), and its pid.
  Process* process() const { return _process; }
  void process(Process* p) { _process = p; }
  int pid() const { return _pid; }
  void setPid(int p) { _pid = p; }
  CpuUsage& cpuUsage() { return _cpu_usage; }
  const string& rsetName() const { return _rset_name; }
  void rsetName(const string& n) { _rset_name = n; }
  Task* task() const { return _task; }
  void attachTo(Task* t) { _task = t; }
  void detachFrom(Task* t) {
    if (_task == t) _task = nullptr;
  }

  int _id = -1;
  int _index = 0;
  int _state = STATE_PENDING;
  string _machine_name;
  Process* _process = nullptr;
  int _pid = 0;
  CpuUsage _cpu_usage;
  string _rset_name;
  // Set on the execution side when the instance was started together with
  // the others of its step; never travels.
  int started_together = 0;

 private:
  Task* _task = nullptr;
};
