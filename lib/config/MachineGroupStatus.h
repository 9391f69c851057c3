// MachineGroupStatus is the summary of one machine group that the resource
// manager sends with the group in its answer to the machine-group query
// (230): what its member machines hold together (classes, pools, features,
// starters, speed), their daemons' states and their job step counts.
//
// CvMachineGroup holds one (CvMachineGroup::status(), made with the group)
// and routes it as the nested field CV_VarMachineGroupStatus. The resource
// manager fills it with CvMachineGroup::consolidate_machine_info before it
// routes the group (what is counted is said there); every other program
// only reads what it decoded.
//
// Ownership: reference counted (Context); plain values only. Thread
// safety: none of its own; it is filled and routed under the group's lock
// held exclusive, and read by a command alone.
#pragma once

#include "sdo/Context.h"
#include "sdo/CvType.h"
#include "util/SimpleVector.h"
#include "util/String.h"

constexpr CV_Specification CV_VarMachineGroupStatus = 26004;

class MachineGroupStatus : public Context {
 public:
  MachineGroupStatus();
  ~MachineGroupStatus() override;
  static Context* createNew() { return new MachineGroupStatus; }

  CV_Type sub_type() const override;
  const char* type_name() const override { return "MachineGroupStatus"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  // Empties every value.
  void clear();

  // What the members hold.
  string range;  // the member names, blank-separated, in name order
  int num_machs = 0;
  Vector<string> configured_classes;
  Vector<int> pool_list;
  Vector<string> feature_list;
  int max_starters = 0;
  int max_dstg_starters = 0;
  int prestarted_starters = 0;
  double machine_speed = 0;
  string machine_mode;
  int reservation_permitted = 0;
  Vector<string> explicitly_defined_machines;
  string island;

  // Scheduling daemons of the members and their job steps.
  int schedd_avail = 0;
  int schedd_total = 0;
  int schedd_total_job_steps = 0;
  int schedd_step_pending = 0;
  int schedd_step_remove_pending = 0;
  int schedd_step_starting = 0;
  int schedd_running_jobs = 0;
  int schedd_step_idle = 0;
  int schedd_step_unexpanded = 0;
  int schedd_step_held = 0;
  int schedd_step_removed = 0;
  int schedd_step_completed = 0;
  int schedd_down = 0;
  int schedd_drained = 0;
  int schedd_draining = 0;
  int schedd_running = 0;

  // Execution daemons of the members.
  int startd_avail = 0;
  int startd_total = 0;
  int startd_total_running_tasks = 0;
  int startd_down = 0;
  int startd_suspend = 0;
  int startd_idle = 0;
  int startd_running = 0;
  int startd_busy = 0;
};
