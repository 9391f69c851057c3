// MachineGroupStatus is the summary of one machine group that the resource
// manager sends with the group in its answer to the machine-group query
// (230): what its member machines hold together (classes, pools, features,
// starters, speed), their daemons' states and their job step counts.
//
// CvMachineGroup holds one (CvMachineGroup::status(), made with the group).
// Only the copy of a group made for the machine-group query's answer
// (CvMachineGroup::ANSWER_WITH_SUMMARY) routes it, as the nested field
// CV_VarMachineGroupStatus; a live group's full form never carries it. The
// resource manager fills it with ClusterConsolidation::consolidate_machine_info
// before it copies the group for the answer (what is counted is said
// there); every other program only reads what it decoded.
//
// Wire form (the full form of a Context): every member below under its
// CV_VarMachineGroupStatus* identifier, lists as string or integer lists,
// the speed as a double. A value of the wrong kind fails the decoding.
//
// Ownership: reference counted (Context); plain values only. Thread
// safety: none of its own. A live group's summary is written (copy_from)
// under the group's lock held exclusive and read (copied for an answer)
// under it held shared; a private copy and a command's decoded one are
// used by one thread alone.
#pragma once

#include "sdo/Context.h"
#include "sdo/CvType.h"
#include "util/SimpleVector.h"
#include "util/String.h"

constexpr CV_Specification CV_VarMachineGroupStatus = 26004;

// Type code of a machine group status on the wire.
constexpr int CV_MachineGroupStatusType = 225;

// The status's own fields (in member order below).
constexpr CV_Specification CV_VarMachineGroupStatusRange = 26101;
constexpr CV_Specification CV_VarMachineGroupStatusNumMachs = 26102;
constexpr CV_Specification CV_VarMachineGroupStatusConfiguredClasses = 26103;
constexpr CV_Specification CV_VarMachineGroupStatusPoolList = 26104;
constexpr CV_Specification CV_VarMachineGroupStatusFeatureList = 26105;
constexpr CV_Specification CV_VarMachineGroupStatusMaxStarters = 26106;
constexpr CV_Specification CV_VarMachineGroupStatusMaxDstgStarters = 26107;
constexpr CV_Specification CV_VarMachineGroupStatusPrestartedStarters = 26108;
constexpr CV_Specification CV_VarMachineGroupStatusMachineSpeed = 26109;
constexpr CV_Specification CV_VarMachineGroupStatusMachineMode = 26110;
constexpr CV_Specification CV_VarMachineGroupStatusReservationPermitted = 26111;
constexpr CV_Specification CV_VarMachineGroupStatusExplicitlyDefined = 26112;
constexpr CV_Specification CV_VarMachineGroupStatusIsland = 26113;
constexpr CV_Specification CV_VarMachineGroupStatusScheddAvail = 26120;
constexpr CV_Specification CV_VarMachineGroupStatusScheddTotal = 26121;
constexpr CV_Specification CV_VarMachineGroupStatusScheddTotalJobSteps = 26122;
constexpr CV_Specification CV_VarMachineGroupStatusScheddStepPending = 26123;
constexpr CV_Specification CV_VarMachineGroupStatusScheddStepRemovePending = 26124;
constexpr CV_Specification CV_VarMachineGroupStatusScheddStepStarting = 26125;
constexpr CV_Specification CV_VarMachineGroupStatusScheddRunningJobs = 26126;
constexpr CV_Specification CV_VarMachineGroupStatusScheddStepIdle = 26127;
constexpr CV_Specification CV_VarMachineGroupStatusScheddStepUnexpanded = 26128;
constexpr CV_Specification CV_VarMachineGroupStatusScheddStepHeld = 26129;
constexpr CV_Specification CV_VarMachineGroupStatusScheddStepRemoved = 26130;
constexpr CV_Specification CV_VarMachineGroupStatusScheddStepCompleted = 26131;
constexpr CV_Specification CV_VarMachineGroupStatusScheddDown = 26132;
constexpr CV_Specification CV_VarMachineGroupStatusScheddDrained = 26133;
constexpr CV_Specification CV_VarMachineGroupStatusScheddDraining = 26134;
constexpr CV_Specification CV_VarMachineGroupStatusScheddRunning = 26135;
constexpr CV_Specification CV_VarMachineGroupStatusStartdAvail = 26140;
constexpr CV_Specification CV_VarMachineGroupStatusStartdTotal = 26141;
constexpr CV_Specification CV_VarMachineGroupStatusStartdTotalRunningTasks = 26142;
constexpr CV_Specification CV_VarMachineGroupStatusStartdDown = 26143;
constexpr CV_Specification CV_VarMachineGroupStatusStartdSuspend = 26144;
constexpr CV_Specification CV_VarMachineGroupStatusStartdIdle = 26145;
constexpr CV_Specification CV_VarMachineGroupStatusStartdRunning = 26146;
constexpr CV_Specification CV_VarMachineGroupStatusStartdBusy = 26147;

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
  void clear() override;
  // Takes every value of other (the router sends a copy of the group).
  void copy_from(const MachineGroupStatus& other);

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
