// StepVars holds the settings a job command file gives one step: files and
// directories, class and account, checkpointing, hold and notification,
// priority, the resource limits, the cluster option, energy requests and
// the flag word (stepvar_flag_bits). A new StepVars has the defaults that a
// step arriving without a value keeps (see the constructor).
//
// The step holds its StepVars; the limits, environment and user data are
// members and travel inside it. Setters that derive state (clusterOption)
// keep the flag word in step with the value they store.
//
// Most steps never set a limit or user data, so those members are made on
// their first write (the write* accessors); until then the readers answer
// one shared default (an unlimited limit of the field's resource, user data
// 0) and the member travels as that default's bytes. A received limit or
// user data equal to the default leaves the member unmade.
// Not thread-safe: the step guards it. A member is made under the lock its
// writer holds; a reader that does not hold it sees the default or the
// whole made member (LazyMember), never a half-made one.
#pragma once

#include <ctime>

#include "job/CvLimit.h"
#include "job/EnvRef.h"
#include "job/ProcessLimit.h"
#include "job/UserSpecifiedStepData.h"
#include "sdo/Context.h"
#include "util/LazyMember.h"

enum stepvar_flag_bits {
  STEPVARS_FLAG_RESTART = 0x1,
  STEPVARS_FLAG_RESTART_FROM_CKPT = 0x2,
  STEPVARS_FLAG_RESTART_ON_SAME_NODES = 0x4,
  STEPVARS_FLAG_ENV_TO_ALL = 0x8,
  STEPVARS_FLAG_RG_ROTATE = 0x10,
  STEPVARS_FLAG_COSCHEDULE = 0x20,
  STEPVARS_FLAG_MPICHJOB = 0x40,
  STEPVARS_FLAG_RIDGELINEJOB = 0x80,
  STEPVARS_FLAG_HALCYON_JOB = 0x100,
  STEPVARS_FLAG_SCALE_ACROSS = 0x200,
  STEPVARS_FLAG_DSTG_DEPENDENT = 0x400,
  STEPVARS_FLAG_STAGE_IN_STEP = 0x800,
  STEPVARS_FLAG_STAGE_OUT_STEP = 0x1000,
  STEPVARS_FLAG_DISTRIBUTE = 0x2000,
  STEPVARS_FLAG_ONCE_VACATED = 0x4000,
  STEPVARS_FLAG_PENDING_MACHFAILURE = 0x8000
};

enum SMTRequiredState { SMT_OFF = 0, SMT_ON = 1, SMT_AS_IS = 2 };

template <class T>
struct Bound {
  enum bound_value { UNSPECIFIED = 0, UNLIMITED = 1, VALUE = 2 };
  int type = UNSPECIFIED;
  T value{};
};

constexpr CV_Specification CV_VarStepVarsAccount = 42001;
constexpr CV_Specification CV_VarStepVarsCheckpoint = 42002;
constexpr CV_Specification CV_VarStepVarsCkptDir = 42003;
constexpr CV_Specification CV_VarStepVarsCkptExecuteDir = 42004;
constexpr CV_Specification CV_VarStepVarsCkptExecuteDirSource = 42005;
constexpr CV_Specification CV_VarStepVarsCkptFile = 42006;
constexpr CV_Specification CV_VarStepVarsJobClass = 42007;
constexpr CV_Specification CV_VarStepVarsComment = 42008;
constexpr CV_Specification CV_VarStepVarsEnvRef = 42009;
constexpr CV_Specification CV_VarStepVarsErrorFile = 42010;
constexpr CV_Specification CV_VarStepVarsImageSize = 42011;
constexpr CV_Specification CV_VarStepVarsLargePage = 42012;
constexpr CV_Specification CV_VarStepVarsInitialDir = 42013;
constexpr CV_Specification CV_VarStepVarsParallelPath = 42014;
constexpr CV_Specification CV_VarStepVarsShell = 42015;
constexpr CV_Specification CV_VarStepVarsGroup = 42016;
constexpr CV_Specification CV_VarStepVarsHold = 42017;
constexpr CV_Specification CV_VarStepVarsInputFile = 42018;
constexpr CV_Specification CV_VarStepVarsNotification = 42019;
constexpr CV_Specification CV_VarStepVarsNotifyUser = 42020;
constexpr CV_Specification CV_VarStepVarsOutputFile = 42021;
constexpr CV_Specification CV_VarStepVarsStartDate = 42022;
constexpr CV_Specification CV_VarStepVarsUserPriority = 42023;
constexpr CV_Specification CV_VarStepVarsDisk = 42024;
constexpr CV_Specification CV_VarStepVarsBlockingValue = 42025;
constexpr CV_Specification CV_VarStepVarsBlockingFactor = 42026;
constexpr CV_Specification CV_VarStepVarsFlags = 42027;
constexpr CV_Specification CV_VarStepVarsCoreLimit = 42028;
constexpr CV_Specification CV_VarStepVarsCpuLimit = 42029;
constexpr CV_Specification CV_VarStepVarsDataLimit = 42030;
constexpr CV_Specification CV_VarStepVarsAsLimit = 42031;
constexpr CV_Specification CV_VarStepVarsNprocLimit = 42032;
constexpr CV_Specification CV_VarStepVarsMemlockLimit = 42033;
constexpr CV_Specification CV_VarStepVarsLocksLimit = 42034;
constexpr CV_Specification CV_VarStepVarsFileLimit = 42035;
constexpr CV_Specification CV_VarStepVarsRssLimit = 42036;
constexpr CV_Specification CV_VarStepVarsStackLimit = 42037;
constexpr CV_Specification CV_VarStepVarsNofileLimit = 42038;
constexpr CV_Specification CV_VarStepVarsCkptTimeLimit = 42039;
constexpr CV_Specification CV_VarStepVarsStepCPULimit = 42040;
constexpr CV_Specification CV_VarStepVarsWallClockLimit = 42041;
constexpr CV_Specification CV_VarStepVarsOrigWallClockLimit = 42042;
constexpr CV_Specification CV_VarStepVarsClusterOption = 42043;
constexpr CV_Specification CV_VarStepVarsEnergySavingReq = 42044;
constexpr CV_Specification CV_VarStepVarsAdjustWCKLimit = 42045;
constexpr CV_Specification CV_VarStepVarsMaxPerfDecreaseAllowed = 42046;
constexpr CV_Specification CV_VarStepVarsEnergyPolicyTag = 42047;
constexpr CV_Specification CV_VarStepVarsSMTRequired = 42048;
constexpr CV_Specification CV_VarStepVarsUserSpecifiedData = 42049;
constexpr CV_Specification CV_VarStepVarsDstgDependency = 42050;
constexpr CV_Specification CV_VarStepVarsSavedStepFlags = 42051;

class StepVars : public Context {
 public:
  enum checkpoint_t {
    USER_INITIATED = 0,
    SYSTEM_INITIATED = 1,
    CHECKPOINT_NO = 2,
    CHECKPOINT_YES = 3,
    CHECKPOINT_REF = 4,
    CHECKPOINT_INTERVAL = 5
  };
  enum ckpt_execute_dir_source_t { NOT_SET = 0, FROM_CONFIG = 1, FROM_JOB = 2 };
  enum hold_t { NO_HOLD = 0, USER_HOLD = 1, SYSTEM_HOLD = 2, USERSYS_HOLD = 3, REF_HOLD = 4 };
  enum notification_t {
    NOTIFY_ALWAYS = 0,
    NOTIFY_ERROR = 1,
    NOTIFY_START = 2,
    NOTIFY_NEVER = 3,
    NOTIFY_COMPLETE = 4,
    NOTIFY_REF = 5
  };
  static constexpr int kProcessLimits = 11;

  StepVars();
  CV_Type sub_type() const override { return CV_StepVarsType; }
  const char* type_name() const override { return "StepVars"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;

  // Stores option and sets STEPVARS_FLAG_SCALE_ACROSS when it is
  // "scale_across" in any case, else clears it.
  void clusterOption(const string& option);
  const string& clusterOption() const { return cluster_option; }

  int flags() const { return _flags; }
  void flags(int f) { _flags = f; }
  int flagIsSet(int bits) const { return (_flags & bits) != 0; }
  void setFlag(int bits) { _flags |= bits; }
  void clearFlag(int bits) { _flags &= ~bits; }

  checkpoint_t checkpoint() const { return static_cast<checkpoint_t>(_checkpoint); }
  void checkpoint(checkpoint_t c) { _checkpoint = c; }
  hold_t hold() const { return static_cast<hold_t>(_hold); }
  void hold(hold_t h) { _hold = h; }
  notification_t notification() const { return static_cast<notification_t>(_notification); }
  void notification(notification_t n) { _notification = n; }
  SMTRequiredState smtRequired() const { return static_cast<SMTRequiredState>(_smt_required); }
  void smtRequired(SMTRequiredState s) { _smt_required = s; }
  ckpt_execute_dir_source_t ckptExecuteDirSource() const {
    return static_cast<ckpt_execute_dir_source_t>(ckpt_execute_dir_source);
  }
  const string& jobClass() const { return job_class; }
  const string& ckptDir() const { return ckpt_dir; }
  const string& initialDir() const { return initial_dir; }

  // The process limits, i in the order core, cpu, data, address space,
  // processes, locked memory, locks, open files, file, resident set,
  // stack. limit() reads (the shared unlimited one while unset);
  // writeLimit() makes the step's own on first use.
  const ProcessLimit& limit(int i) const;
  ProcessLimit& writeLimit(int i);
  // The process limit of a resource (LIMIT_CORE ... LIMIT_STACK), or null;
  // the reader and the writer as above.
  const ProcessLimit* processLimit(CvLimit::resource r) const;
  ProcessLimit* writeProcessLimit(CvLimit::resource r);
  // The step's other limits, read and written alike.
  const CvLimit& wallClockLimit() const;
  const CvLimit& origWallClockLimit() const;
  const CvLimit& stepCpuLimit() const;
  const CvLimit& ckptTimeLimit() const;
  CvLimit& writeWallClockLimit();
  CvLimit& writeOrigWallClockLimit();
  CvLimit& writeStepCpuLimit();
  CvLimit& writeCkptTimeLimit();
  EnvRef& envRef() { return env_ref; }
  const UserSpecifiedStepData& userSpecifiedData() const;
  UserSpecifiedStepData& writeUserSpecifiedData();

  string account;
  int _checkpoint = CHECKPOINT_NO;
  string ckpt_dir;
  string ckpt_execute_dir;
  int ckpt_execute_dir_source = NOT_SET;
  string ckpt_file;
  string job_class;
  string comment;
  EnvRef env_ref;
  string error_file;
  int64_t image_size = 0;
  int large_page = 0;
  string initial_dir;
  string parallel_path;
  string shell;
  string group;
  int _hold = NO_HOLD;
  string input_file;
  int _notification = NOTIFY_NEVER;
  string notify_user;
  string output_file;
  time_t start_date = 0;
  int user_priority = 50;
  int64_t disk = 0;
  Bound<int> blocking;
  int _flags = STEPVARS_FLAG_RG_ROTATE;
  string cluster_option;
  int energy_saving_req = 0;
  int adjust_wck_limit = 0;
  int max_perf_decrease_allowed = 0;
  string energy_policy_tag;
  int _smt_required = SMT_AS_IS;
  string dstg_dependency;
  // The step's flag word as it was before the job was moved to another
  // cluster, restored there.
  int saved_step_flags = 0;

 private:
  // The other limits, in the order checkpoint time, step CPU, wall clock,
  // original wall clock.
  static constexpr int kOtherLimits = 4;
  CvLimit& writeOther(int i);
  const CvLimit& other(int i) const;
  int decodeLimit(int i, CvStream& s);
  int decodeOther(int i, CvStream& s);

  LazyMember<ProcessLimit> _limits[kProcessLimits];
  LazyMember<CvLimit> _others[kOtherLimits];
  LazyMember<UserSpecifiedStepData> _user_data;
};
