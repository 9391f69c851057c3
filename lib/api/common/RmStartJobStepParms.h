// RmStartJobStepParms are the parameters with which an external scheduler,
// through the resource manager's programming interface, has the scheduling
// daemon start an idle step on the placement it chose: the step id, the
// placement (a cvr_job_step_resouce) and whether the execution daemons run
// the step's wall-clock timers.
//
// Wire: the CmdParms fields, then the step id and the flag, then the
// placement field by field in record order. Each list travels as its count
// followed, per entry, by a marker field holding the entry's position and
// then that entry's fields (a machine's task entries follow its own
// fields; a machine without task list sends no task entry).
//
// Decoding fails closed: counts beyond the limits below, a marker out of
// order, a field outside an entry, a repeated field, a CPU list that does
// not match its count, a CPU number outside BitArray's range or an over-long
// text makes route/decode answer 0; verify_content answers 0 unless every
// announced entry arrived complete and the step id is not empty. Whatever
// was decoded stays owned by the parameters either way.
//
// Ownership: the parameters own the placement; freeResource (and the
// destructor) frees it. Reference counted as every Context. Not thread-safe.
#pragma once

#include "api/common/CmdParms.h"
#include "api/common/cvr_job_step_resouce.h"

constexpr int CV_RmStartJobStepParmsType = 211;

constexpr CV_Specification CV_VarRmMachineCount = 149001;
constexpr CV_Specification CV_VarRmMachineList = 149002;
constexpr CV_Specification CV_VarRmMachineName = 149003;
constexpr CV_Specification CV_VarRmTaskCount = 149004;
constexpr CV_Specification CV_VarRmTaskList = 149005;
constexpr CV_Specification CV_VarRmTaskId = 149006;
constexpr CV_Specification CV_VarRmCpuCount = 149007;
constexpr CV_Specification CV_VarRmCpuList = 149008;
constexpr CV_Specification CV_VarRmStepId = 149009;
constexpr CV_Specification CV_VarRmStartdEnforceWallClock = 149010;
constexpr CV_Specification CV_VarRmNetworkUsageCount = 149011;
constexpr CV_Specification CV_VarRmNetworkUsageList = 149012;
constexpr CV_Specification CV_VarRmNetworkId = 149013;
constexpr CV_Specification CV_VarRmInstances = 149014;
constexpr CV_Specification CV_VarRmWindowCount = 149015;
constexpr CV_Specification CV_VarRmAdapterMemory = 149016;
constexpr CV_Specification CV_VarRmProtocol = 149017;
constexpr CV_Specification CV_VarRmNetworkMode = 149018;
constexpr CV_Specification CV_VarRmCollectiveGroups = 149019;
constexpr CV_Specification CV_VarRmImmSendBuffers = 149020;
constexpr CV_Specification CV_VarRmEndpoints = 149021;
constexpr CV_Specification CV_VarRmNetworkType = 149022;

class RmStartJobStepParms : public CmdParms {
 public:
  // Limits of a received placement.
  static constexpr int kMaxMachines = 1 << 16;
  static constexpr int kMaxTasksPerMachine = 1 << 16;
  // Task entries of all machines together.
  static constexpr int kMaxTotalTasks = 1 << 20;
  static constexpr int kMaxNetworkUsages = 1 << 10;
  static constexpr int kMaxTextLength = 1024;

  explicit RmStartJobStepParms(CmdType origin = CMD_FROM_USER);
  ~RmStartJobStepParms() override;

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_RmStartJobStepParmsType); }
  const char* type_name() const override { return "RmStartJobStepParms"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;
  int verify_content() override;

  const string& stepId() const { return step_id_; }
  void stepId(const string& id) { step_id_ = id; }
  int startdEnforceWallClock() const { return enforce_wall_clock_; }
  void startdEnforceWallClock(int v) { enforce_wall_clock_ = v; }
  // The placement; empty (no entries) until one is set or decoded.
  cvr_job_step_resouce& resource() { return resource_; }
  // Takes over the contents of r (r is left empty), freeing the placement
  // held before.
  void setResource(cvr_job_step_resouce& r);
  // Frees the placement; the parameters hold an empty one afterwards.
  void freeResource();

 private:
  int insertMachineField(CV_Specification id, Element* value);
  int insertNetworkField(CV_Specification id, Element* value);
  // Whether the entry being decoded has every field it must have.
  int currentMachineComplete() const;
  int currentNetworkComplete() const;
  void resetCursor();

  string step_id_;
  int enforce_wall_clock_ = 0;
  cvr_job_step_resouce resource_{};
  // Decoding position: the entry whose fields arrive and what of it came.
  int machine_at_ = -1;
  int task_at_ = -1;
  int network_at_ = -1;
  unsigned machine_seen_ = 0;
  unsigned task_seen_ = 0;
  unsigned network_seen_ = 0;
  bool machine_count_seen_ = false;
  bool network_count_seen_ = false;
  int total_tasks_ = 0;
};
