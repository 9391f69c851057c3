/*
 * Stores, encodes and decodes the settings of one step, mostly by table. Plain members go through
 * kFields, while limits go through kLimits and kOthers, where a row's position is also the index
 * of the member it describes. Readers of an unbuilt limit or of unbuilt user data get a shared
 * default, and the write accessors build the member. Encoding sends that default like any other
 * value, and decoding builds a member only if what arrived differs from it. Static objects
 * register the field names and the factory at program start.
 */
#include "job/StepVars.h"

#include <strings.h>

#include "job/FieldTable.h"

namespace {
using model::Field;
// One table serves encoding, inserting, fetching and name registration, so a plain member needs a
// row here and no code of its own. The checkpoint, hold, notification and SMT rows also give the
// first and last enumerator of their type.
const Field<StepVars> kFields[] = {
    {CV_VarStepVarsAccount, "CV_VarStepVarsAccount", &StepVars::account},
    {CV_VarStepVarsCheckpoint, "CV_VarStepVarsCheckpoint", &StepVars::_checkpoint, StepVars::USER_INITIATED,
     StepVars::CHECKPOINT_INTERVAL},
    {CV_VarStepVarsCkptDir, "CV_VarStepVarsCkptDir", &StepVars::ckpt_dir},
    {CV_VarStepVarsCkptExecuteDir, "CV_VarStepVarsCkptExecuteDir", &StepVars::ckpt_execute_dir},
    {CV_VarStepVarsCkptExecuteDirSource, "CV_VarStepVarsCkptExecuteDirSource",
     &StepVars::ckpt_execute_dir_source},
    {CV_VarStepVarsCkptFile, "CV_VarStepVarsCkptFile", &StepVars::ckpt_file},
    {CV_VarStepVarsJobClass, "CV_VarStepVarsJobClass", &StepVars::job_class},
    {CV_VarStepVarsComment, "CV_VarStepVarsComment", &StepVars::comment},
    {CV_VarStepVarsErrorFile, "CV_VarStepVarsErrorFile", &StepVars::error_file},
    {CV_VarStepVarsImageSize, "CV_VarStepVarsImageSize", &StepVars::image_size},
    {CV_VarStepVarsLargePage, "CV_VarStepVarsLargePage", &StepVars::large_page},
    {CV_VarStepVarsInitialDir, "CV_VarStepVarsInitialDir", &StepVars::initial_dir},
    {CV_VarStepVarsParallelPath, "CV_VarStepVarsParallelPath", &StepVars::parallel_path},
    {CV_VarStepVarsShell, "CV_VarStepVarsShell", &StepVars::shell},
    {CV_VarStepVarsGroup, "CV_VarStepVarsGroup", &StepVars::group},
    {CV_VarStepVarsHold, "CV_VarStepVarsHold", &StepVars::_hold, StepVars::NO_HOLD, StepVars::REF_HOLD},
    {CV_VarStepVarsInputFile, "CV_VarStepVarsInputFile", &StepVars::input_file},
    {CV_VarStepVarsNotification, "CV_VarStepVarsNotification", &StepVars::_notification,
     StepVars::NOTIFY_ALWAYS, StepVars::NOTIFY_REF},
    {CV_VarStepVarsNotifyUser, "CV_VarStepVarsNotifyUser", &StepVars::notify_user},
    {CV_VarStepVarsOutputFile, "CV_VarStepVarsOutputFile", &StepVars::output_file},
    {CV_VarStepVarsStartDate, "CV_VarStepVarsStartDate", &StepVars::start_date},
    {CV_VarStepVarsUserPriority, "CV_VarStepVarsUserPriority", &StepVars::user_priority},
    {CV_VarStepVarsDisk, "CV_VarStepVarsDisk", &StepVars::disk},
    {CV_VarStepVarsFlags, "CV_VarStepVarsFlags", &StepVars::_flags},
    {CV_VarStepVarsClusterOption, "CV_VarStepVarsClusterOption", &StepVars::cluster_option},
    {CV_VarStepVarsEnergySavingReq, "CV_VarStepVarsEnergySavingReq", &StepVars::energy_saving_req},
    {CV_VarStepVarsAdjustWCKLimit, "CV_VarStepVarsAdjustWCKLimit", &StepVars::adjust_wck_limit},
    {CV_VarStepVarsMaxPerfDecreaseAllowed, "CV_VarStepVarsMaxPerfDecreaseAllowed",
     &StepVars::max_perf_decrease_allowed},
    {CV_VarStepVarsEnergyPolicyTag, "CV_VarStepVarsEnergyPolicyTag", &StepVars::energy_policy_tag},
    {CV_VarStepVarsSMTRequired, "CV_VarStepVarsSMTRequired", &StepVars::_smt_required, SMT_OFF, SMT_AS_IS},
    {CV_VarStepVarsDstgDependency, "CV_VarStepVarsDstgDependency", &StepVars::dstg_dependency},
    {CV_VarStepVarsSavedStepFlags, "CV_VarStepVarsSavedStepFlags", &StepVars::saved_step_flags},
};
constexpr int kCount = sizeof kFields / sizeof kFields[0];

// Limit fields in member order, with the resource each one holds.
struct LimitField {
  CV_Specification id;
  const char* name;
  CvLimit::resource resource;
};
// Row i describes _limits[i], so the order matters and cannot be worked out from the ids: open
// files, id 42038, is row 7, ahead of file, id 42035, in row 8. The array size is fixed, so a row
// left out would be zero-filled without a compile error.
const LimitField kLimits[StepVars::kProcessLimits] = {
    {CV_VarStepVarsCoreLimit, "CV_VarStepVarsCoreLimit", CvLimit::LIMIT_CORE},
    {CV_VarStepVarsCpuLimit, "CV_VarStepVarsCpuLimit", CvLimit::LIMIT_CPU},
    {CV_VarStepVarsDataLimit, "CV_VarStepVarsDataLimit", CvLimit::LIMIT_DATA},
    {CV_VarStepVarsAsLimit, "CV_VarStepVarsAsLimit", CvLimit::LIMIT_AS},
    {CV_VarStepVarsNprocLimit, "CV_VarStepVarsNprocLimit", CvLimit::LIMIT_NPROC},
    {CV_VarStepVarsMemlockLimit, "CV_VarStepVarsMemlockLimit", CvLimit::LIMIT_MEMLOCK},
    {CV_VarStepVarsLocksLimit, "CV_VarStepVarsLocksLimit", CvLimit::LIMIT_LOCKS},
    {CV_VarStepVarsNofileLimit, "CV_VarStepVarsNofileLimit", CvLimit::LIMIT_NOFILE},
    {CV_VarStepVarsFileLimit, "CV_VarStepVarsFileLimit", CvLimit::LIMIT_FILE},
    {CV_VarStepVarsRssLimit, "CV_VarStepVarsRssLimit", CvLimit::LIMIT_RSS},
    {CV_VarStepVarsStackLimit, "CV_VarStepVarsStackLimit", CvLimit::LIMIT_STACK},
};

const SpecificationName kObjectNames[] = {
    {CV_VarStepVarsEnvRef, "CV_VarStepVarsEnvRef"},
    {CV_VarStepVarsBlockingValue, "CV_VarStepVarsBlockingValue"},
    {CV_VarStepVarsBlockingFactor, "CV_VarStepVarsBlockingFactor"},
    {CV_VarStepVarsCkptTimeLimit, "CV_VarStepVarsCkptTimeLimit"},
    {CV_VarStepVarsStepCPULimit, "CV_VarStepVarsStepCPULimit"},
    {CV_VarStepVarsWallClockLimit, "CV_VarStepVarsWallClockLimit"},
    {CV_VarStepVarsOrigWallClockLimit, "CV_VarStepVarsOrigWallClockLimit"},
    {CV_VarStepVarsUserSpecifiedData, "CV_VarStepVarsUserSpecifiedData"},
};

struct Names {
  // Runs during static initialisation. Statics of one source file are set up from top to bottom,
  // so the tables it reads must stay above g_names.
  Names() {
    model::register_field_names(kFields, kCount);
    register_specification_names(kObjectNames, sizeof kObjectNames / sizeof kObjectNames[0]);
    SpecificationName limits[StepVars::kProcessLimits];
    // The limit rows also carry a resource, so they are cut down to id and name pairs for the
    // registration call.
    for (int i = 0; i < StepVars::kProcessLimits; ++i) limits[i] = {kLimits[i].id, kLimits[i].name};
    register_specification_names(limits, StepVars::kProcessLimits);
    register_type_name(CV_StepVarsType, "StepVars");
  }
} g_names;
Context* make() {
  return new StepVars;
}
ContextRegistrar g_reg(CV_StepVarsType, make);
const char kEncode[] = "virtual int StepVars::encode(CvStream&)";

// Gives the row of a process limit, or -1 for any other id, which tells decode to look elsewhere.
int limit_index(CV_Specification id) {
  for (int i = 0; i < StepVars::kProcessLimits; ++i)
    if (kLimits[i].id == id) return i;
  return -1;
}

// The other limits in member order: checkpoint time, step CPU, wall clock,
// original wall clock.
struct OtherField {
  CV_Specification id;
  CvLimit::resource resource;
};
// Two rows share LIMIT_WALL_CLOCK, so a resource does not identify a row here and the lookup goes
// by id. The accessors below use fixed positions 0 to 3, so reordering rows would make them return
// the wrong limit.
const OtherField kOthers[] = {
    {CV_VarStepVarsCkptTimeLimit, CvLimit::LIMIT_CKPT_TIME},
    {CV_VarStepVarsStepCPULimit, CvLimit::LIMIT_TASK_CPU},
    {CV_VarStepVarsWallClockLimit, CvLimit::LIMIT_WALL_CLOCK},
    {CV_VarStepVarsOrigWallClockLimit, CvLimit::LIMIT_WALL_CLOCK},
};
// Has to equal kOtherLimits in StepVars, which sizes _others, because the loops here index that
// array up to this count.
constexpr int kOtherCount = sizeof kOthers / sizeof kOthers[0];

int other_index(CV_Specification id) {
  for (int i = 0; i < kOtherCount; ++i)
    if (kOthers[i].id == id) return i;
  return -1;
}

// The shared defaults an unset member reads as and travels as. Made once,
// never destroyed (threads may still encode while the process exits), and
// never changed: encoding one only reads it.
const ProcessLimit& default_limit(int i) {
  // A function-local static is initialised once even when several threads arrive together, so no
  // lock is needed. Only the resource is set; the remaining values are those of a new
  // ProcessLimit.
  static const ProcessLimit* const kDefaults = [] {
    auto* d = new ProcessLimit[StepVars::kProcessLimits];
    for (int j = 0; j < StepVars::kProcessLimits; ++j) d[j]._resource = kLimits[j].resource;
    return d;
  }();
  return kDefaults[i];
}

const CvLimit& default_other(int i) {
  static const CvLimit* const kDefaults = [] {
    auto* d = new CvLimit[kOtherCount];
    for (int j = 0; j < kOtherCount; ++j) d[j]._resource = kOthers[j].resource;
    return d;
  }();
  return kDefaults[i];
}

const UserSpecifiedStepData& default_user_data() {
  static const UserSpecifiedStepData* const kDefault = new UserSpecifiedStepData;
  return *kDefault;
}

// Compares resource, hard and soft value and nothing else. A received limit that differs from the
// default in some other respect counts as equal and is not kept.
bool same_limit(const CvLimit& a, const CvLimit& b) {
  return a._resource == b._resource && a.hard() == b.hard() && a.soft() == b.soft();
}

// A received limit of an unset member is read into this first and kept only
// when it differs from the default; one per thread, as decoding runs on many.
ProcessLimit& decode_scratch(const CvLimit& from) {
  thread_local ProcessLimit scratch;
  // Resetting to the default wipes what the previous decode on this thread left behind. The
  // reference is good only until the next call on the same thread, so callers copy out what they
  // keep.
  scratch.assign(from);
  return scratch;
}

int put_default(CvStream& s, CV_Specification id, const Context& d) {
  // Encoding reads the object only; the default is shared and stays as it is.
  return model::put_object(s, id, const_cast<Context&>(d), kEncode);
}
}  // namespace

StepVars::StepVars() = default;

// Touches just the one bit: with the initial flag word 0x10, "Scale_Across" gives 0x210 and any
// other option brings it back to 0x10. do_insert stores cluster_option through the table without
// coming here, so there the bit depends on the flag word inserted separately.
void StepVars::clusterOption(const string& option) {
  cluster_option = option;
  if (strcasecmp(cluster_option.c_str(), "scale_across") == 0)
    _flags |= STEPVARS_FLAG_SCALE_ACROSS;
  else
    _flags &= ~STEPVARS_FLAG_SCALE_ACROSS;
}

// The index is not checked and must be 0 to kProcessLimits - 1. A reference taken while the limit
// is unset refers to the shared default and will not show a later write, so read again after
// writeLimit.
const ProcessLimit& StepVars::limit(int i) const {
  const ProcessLimit* l = _limits[i].get();
  return l ? *l : default_limit(i);
}

ProcessLimit& StepVars::writeLimit(int i) {
  // The function passed to build supplies the new object, created with the resource of its row so
  // that it matches what limit() reported before.
  return _limits[i].build([i] { return new ProcessLimit(kLimits[i].resource); });
}

// Covers the kLimits resources only; LIMIT_WALL_CLOCK, for example, gives null and has its own
// accessor.
const ProcessLimit* StepVars::processLimit(CvLimit::resource r) const {
  for (int i = 0; i < kProcessLimits; ++i)
    if (kLimits[i].resource == r) return &limit(i);
  return nullptr;
}

// A match builds the member even if the caller then writes nothing, so use processLimit for
// reading. A resource without a row gives null and builds nothing.
ProcessLimit* StepVars::writeProcessLimit(CvLimit::resource r) {
  for (int i = 0; i < kProcessLimits; ++i)
    if (kLimits[i].resource == r) return &writeLimit(i);
  return nullptr;
}

const CvLimit& StepVars::other(int i) const {
  const CvLimit* l = _others[i].get();
  return l ? *l : default_other(i);
}

CvLimit& StepVars::writeOther(int i) {
  return _others[i].build([i] { return new CvLimit(kOthers[i].resource); });
}

const CvLimit& StepVars::ckptTimeLimit() const { return other(0); }
const CvLimit& StepVars::stepCpuLimit() const { return other(1); }
const CvLimit& StepVars::wallClockLimit() const { return other(2); }
const CvLimit& StepVars::origWallClockLimit() const { return other(3); }
CvLimit& StepVars::writeCkptTimeLimit() { return writeOther(0); }
CvLimit& StepVars::writeStepCpuLimit() { return writeOther(1); }
CvLimit& StepVars::writeWallClockLimit() { return writeOther(2); }
CvLimit& StepVars::writeOrigWallClockLimit() { return writeOther(3); }

const UserSpecifiedStepData& StepVars::userSpecifiedData() const {
  const UserSpecifiedStepData* d = _user_data.get();
  return d ? *d : default_user_data();
}

UserSpecifiedStepData& StepVars::writeUserSpecifiedData() {
  return _user_data.build();
}

// Writes the fields, blocking, process limits, environment, other limits and user data in that
// order, and returns 0 at the first failure without trying the rest.
int StepVars::encode(CvStream& s) {
  if (!model::put_fields(s, *this, kFields, kCount, kEncode)) return 0;
  bool trace = dprintf_flag_is_set(D_ROUTE);
  // Blocking is written by hand because its two values sit inside a nested Bound, which a pointer
  // to a StepVars member cannot reach.
  int ok = put_int(s, CV_VarStepVarsBlockingValue, blocking.type);
  // A failure is reported every time, a success only while D_ROUTE tracing is on.
  if (!ok || trace) model::report_route(ok, CV_VarStepVarsBlockingValue, kEncode);
  if (!ok) return 0;
  ok = put_int(s, CV_VarStepVarsBlockingFactor, blocking.value);
  if (!ok || trace) model::report_route(ok, CV_VarStepVarsBlockingFactor, kEncode);
  if (!ok) return 0;
  for (int i = 0; i < kProcessLimits; ++i)
    if (!put_default(s, kLimits[i].id, limit(i))) return 0;
  if (!model::put_object(s, CV_VarStepVarsEnvRef, env_ref, kEncode)) return 0;
  for (int i = 0; i < kOtherCount; ++i)
    if (!put_default(s, kOthers[i].id, other(i))) return 0;
  return put_default(s, CV_VarStepVarsUserSpecifiedData, userSpecifiedData());
}

int StepVars::decodeLimit(int i, CvStream& s) {
  // A limit keeps the resource of its field whatever the record says.
  if (ProcessLimit* l = _limits[i].get()) {
    // A member already built is read in place. A record equal to the default overwrites its values
    // but does not unmake it.
    int ok = s.route(static_cast<Element&>(*l));
    l->_resource = kLimits[i].resource;
    return ok;
  }
  ProcessLimit& got = decode_scratch(default_limit(i));
  int ok = s.route(static_cast<Element&>(got));
  // Set before the comparison, so a record that differs in its resource alone does not build the
  // member.
  got._resource = kLimits[i].resource;
  if (ok && !same_limit(got, default_limit(i))) writeLimit(i).assign(got);
  return ok;
}

// Follows decodeLimit, except that the resource is not reset to that of the row. A record with a
// different resource therefore counts as a difference and builds the member.
int StepVars::decodeOther(int i, CvStream& s) {
  if (CvLimit* l = _others[i].get()) return s.route(static_cast<Element&>(*l));
  ProcessLimit& got = decode_scratch(default_other(i));
  int ok = s.route(static_cast<Element&>(got));
  if (ok && !same_limit(got, default_other(i))) writeOther(i).assign(got);
  return ok;
}

int StepVars::decode(CV_Specification id, CvStream& s) {
  // Limits are looked up first, then the two nested objects; every other id, blocking included,
  // goes to Context::decode.
  int i = limit_index(id);
  if (i >= 0) return decodeLimit(i, s);
  i = other_index(id);
  if (i >= 0) return decodeOther(i, s);
  switch (id) {
    case CV_VarStepVarsEnvRef:
      return s.route(static_cast<Element&>(env_ref));
    case CV_VarStepVarsUserSpecifiedData: {
      if (UserSpecifiedStepData* d = _user_data.get()) return s.route(static_cast<Element&>(*d));
      thread_local UserSpecifiedStepData scratch;
      // The scratch object outlives the call, so it is set back to the default before each read.
      scratch.value(default_user_data().value());
      int ok = s.route(static_cast<Element&>(scratch));
      if (ok && scratch.value() != default_user_data().value()) writeUserSpecifiedData().value(scratch.value());
      return ok;
    }
    default:
      return Context::decode(id, s);
  }
}

int StepVars::do_insert(CV_Specification id, Element* value) {
  if (id == CV_VarStepVarsBlockingValue) return take_int(value, blocking.type);
  if (id == CV_VarStepVarsBlockingFactor) return take_int(value, blocking.value);
  int r = model::take_field(*this, kFields, kCount, id, value);
  // A negative result from take_field becomes 1, so the caller sees success; other results pass
  // through unchanged.
  return r < 0 ? 1 : r;
}

Element* StepVars::fetch(CV_Specification id) {
  // Blocking has no row in kFields, so its two values are wrapped in integer elements here.
  if (id == CV_VarStepVarsBlockingValue) return Element::allocate_int(blocking.type);
  if (id == CV_VarStepVarsBlockingFactor) return Element::allocate_int(blocking.value);
  return model::fetch_field(*this, kFields, kCount, id);
}
