/*
 * Carries a machine group's summary between its members and the stream. encode writes all fields
 * out, do_insert takes in one received value at a time by identifier, and fetch answers one value
 * as a new Element. The integer members are reached through one table, kInts, which encode,
 * do_insert, fetch, clear and copy_from all use; the eight other members are named by hand in each
 * of these. Static objects register the field names, the factory and the type name when the
 * program starts. Nothing here locks, so callers must keep two threads from using one object at
 * once.
 */
#include "config/MachineGroupStatus.h"

#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"

namespace {
// The integer members and their identifiers, in wire order.
struct IntField {
  CV_Specification id;
  const char* name;
  // A pointer to member names the field without an object; this->*member then gives the int of the
  // object at hand.
  int MachineGroupStatus::*member;
};
// A new integer member needs a row here and nothing more in this source: its name registration,
// encoding, decoding, fetching, clearing and copying all follow from the table. A member without a
// row would be skipped by all of them without any error.
constexpr IntField kInts[] = {
    {CV_VarMachineGroupStatusNumMachs, "CV_VarMachineGroupStatusNumMachs", &MachineGroupStatus::num_machs},
    {CV_VarMachineGroupStatusMaxStarters, "CV_VarMachineGroupStatusMaxStarters", &MachineGroupStatus::max_starters},
    {CV_VarMachineGroupStatusMaxDstgStarters, "CV_VarMachineGroupStatusMaxDstgStarters",
     &MachineGroupStatus::max_dstg_starters},
    {CV_VarMachineGroupStatusPrestartedStarters, "CV_VarMachineGroupStatusPrestartedStarters",
     &MachineGroupStatus::prestarted_starters},
    {CV_VarMachineGroupStatusReservationPermitted, "CV_VarMachineGroupStatusReservationPermitted",
     &MachineGroupStatus::reservation_permitted},
    {CV_VarMachineGroupStatusScheddAvail, "CV_VarMachineGroupStatusScheddAvail", &MachineGroupStatus::schedd_avail},
    {CV_VarMachineGroupStatusScheddTotal, "CV_VarMachineGroupStatusScheddTotal", &MachineGroupStatus::schedd_total},
    {CV_VarMachineGroupStatusScheddTotalJobSteps, "CV_VarMachineGroupStatusScheddTotalJobSteps",
     &MachineGroupStatus::schedd_total_job_steps},
    {CV_VarMachineGroupStatusScheddStepPending, "CV_VarMachineGroupStatusScheddStepPending",
     &MachineGroupStatus::schedd_step_pending},
    {CV_VarMachineGroupStatusScheddStepRemovePending, "CV_VarMachineGroupStatusScheddStepRemovePending",
     &MachineGroupStatus::schedd_step_remove_pending},
    {CV_VarMachineGroupStatusScheddStepStarting, "CV_VarMachineGroupStatusScheddStepStarting",
     &MachineGroupStatus::schedd_step_starting},
    {CV_VarMachineGroupStatusScheddRunningJobs, "CV_VarMachineGroupStatusScheddRunningJobs",
     &MachineGroupStatus::schedd_running_jobs},
    {CV_VarMachineGroupStatusScheddStepIdle, "CV_VarMachineGroupStatusScheddStepIdle",
     &MachineGroupStatus::schedd_step_idle},
    {CV_VarMachineGroupStatusScheddStepUnexpanded, "CV_VarMachineGroupStatusScheddStepUnexpanded",
     &MachineGroupStatus::schedd_step_unexpanded},
    {CV_VarMachineGroupStatusScheddStepHeld, "CV_VarMachineGroupStatusScheddStepHeld",
     &MachineGroupStatus::schedd_step_held},
    {CV_VarMachineGroupStatusScheddStepRemoved, "CV_VarMachineGroupStatusScheddStepRemoved",
     &MachineGroupStatus::schedd_step_removed},
    {CV_VarMachineGroupStatusScheddStepCompleted, "CV_VarMachineGroupStatusScheddStepCompleted",
     &MachineGroupStatus::schedd_step_completed},
    {CV_VarMachineGroupStatusScheddDown, "CV_VarMachineGroupStatusScheddDown", &MachineGroupStatus::schedd_down},
    {CV_VarMachineGroupStatusScheddDrained, "CV_VarMachineGroupStatusScheddDrained",
     &MachineGroupStatus::schedd_drained},
    {CV_VarMachineGroupStatusScheddDraining, "CV_VarMachineGroupStatusScheddDraining",
     &MachineGroupStatus::schedd_draining},
    {CV_VarMachineGroupStatusScheddRunning, "CV_VarMachineGroupStatusScheddRunning",
     &MachineGroupStatus::schedd_running},
    {CV_VarMachineGroupStatusStartdAvail, "CV_VarMachineGroupStatusStartdAvail", &MachineGroupStatus::startd_avail},
    {CV_VarMachineGroupStatusStartdTotal, "CV_VarMachineGroupStatusStartdTotal", &MachineGroupStatus::startd_total},
    {CV_VarMachineGroupStatusStartdTotalRunningTasks, "CV_VarMachineGroupStatusStartdTotalRunningTasks",
     &MachineGroupStatus::startd_total_running_tasks},
    {CV_VarMachineGroupStatusStartdDown, "CV_VarMachineGroupStatusStartdDown", &MachineGroupStatus::startd_down},
    {CV_VarMachineGroupStatusStartdSuspend, "CV_VarMachineGroupStatusStartdSuspend",
     &MachineGroupStatus::startd_suspend},
    {CV_VarMachineGroupStatusStartdIdle, "CV_VarMachineGroupStatusStartdIdle", &MachineGroupStatus::startd_idle},
    {CV_VarMachineGroupStatusStartdRunning, "CV_VarMachineGroupStatusStartdRunning",
     &MachineGroupStatus::startd_running},
    {CV_VarMachineGroupStatusStartdBusy, "CV_VarMachineGroupStatusStartdBusy", &MachineGroupStatus::startd_busy},
};

// The eight fields that are not plain integers. A field added here also needs its own line in
// encode, do_insert, fetch, clear and copy_from.
const SpecificationName kNames[] = {
    {CV_VarMachineGroupStatusRange, "CV_VarMachineGroupStatusRange"},
    {CV_VarMachineGroupStatusConfiguredClasses, "CV_VarMachineGroupStatusConfiguredClasses"},
    {CV_VarMachineGroupStatusPoolList, "CV_VarMachineGroupStatusPoolList"},
    {CV_VarMachineGroupStatusFeatureList, "CV_VarMachineGroupStatusFeatureList"},
    {CV_VarMachineGroupStatusMachineSpeed, "CV_VarMachineGroupStatusMachineSpeed"},
    {CV_VarMachineGroupStatusMachineMode, "CV_VarMachineGroupStatusMachineMode"},
    {CV_VarMachineGroupStatusExplicitlyDefined, "CV_VarMachineGroupStatusExplicitlyDefined"},
    {CV_VarMachineGroupStatusIsland, "CV_VarMachineGroupStatusIsland"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

// Registers the names of the integer fields out of kInts, so that they are not listed a second
// time. kInts is constexpr and so is ready before this constructor runs during static
// initialization.
struct IntNames {
  IntNames() {
    // Static, as is the registrar below, so that both live on after the constructor has returned.
    static SpecificationName names[sizeof kInts / sizeof kInts[0]];
    // The array has to be filled before reg is constructed from it in the next statement.
    for (size_t i = 0; i < sizeof kInts / sizeof kInts[0]; ++i) names[i] = {kInts[i].id, kInts[i].name};
    static SpecificationRegistrar reg(names, sizeof names / sizeof names[0]);
  }
} g_int_names;

// Ties type code 225 to createNew, which makes an empty status with a plain new.
ContextRegistrar g_factory(CV_MachineGroupStatusType, MachineGroupStatus::createNew);
struct TypeName {
  TypeName() { register_type_name(CV_MachineGroupStatusType, "MachineGroupStatus"); }
} g_type_name;

// Searches the table from the start and answers null for an identifier that is not one of the
// integer fields. do_insert and fetch take that null as the sign to turn to Context.
const IntField* int_field(CV_Specification id) {
  for (const IntField& f : kInts)
    if (f.id == id) return &f;
  return nullptr;
}

int take_double(Element* e, double& v) {
  // The kind is checked before v is touched, so a null or an element of another kind, an integer
  // for instance, answers 0 and leaves the old speed in place.
  if (!e || e->type() != CV_FloatType) return 0;
  return e->to_float(v);
}
}  // namespace

MachineGroupStatus::MachineGroupStatus() = default;
MachineGroupStatus::~MachineGroupStatus() = default;

// The type code is declared as a plain int constant in the header, hence the cast.
CV_Type MachineGroupStatus::sub_type() const { return static_cast<CV_Type>(CV_MachineGroupStatusType); }

int MachineGroupStatus::encode(CvStream& s) {
  // The chain stops at the first field that cannot be written and encode answers 0; what went out
  // before that stays in the stream, so the caller has to treat the whole object as failed.
  if (!(put_string(s, CV_VarMachineGroupStatusRange, range) &&
        put_strings(s, CV_VarMachineGroupStatusConfiguredClasses, configured_classes) &&
        put_ints(s, CV_VarMachineGroupStatusPoolList, pool_list) &&
        put_strings(s, CV_VarMachineGroupStatusFeatureList, feature_list) &&
        put_field(s, CV_VarMachineGroupStatusMachineSpeed, Element::allocate_float(machine_speed)) &&
        put_string(s, CV_VarMachineGroupStatusMachineMode, machine_mode) &&
        put_strings(s, CV_VarMachineGroupStatusExplicitlyDefined, explicitly_defined_machines) &&
        put_string(s, CV_VarMachineGroupStatusIsland, island)))
    return 0;
  // The integers follow the eight other fields, so identifiers do not go out in rising order:
  // 26101, 26103, 26104, 26105, 26109, 26110, 26112, 26113, and only then 26102, 26106 and so on.
  // do_insert picks the member by identifier and does not depend on this order.
  for (const IntField& f : kInts)
    if (!put_int(s, f.id, this->*f.member)) return 0;
  return 1;
}

// Stores one received value in the member its identifier names and passes on the result of the
// take function, so a refused value reaches the caller as a failure.
int MachineGroupStatus::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarMachineGroupStatusRange:
      return take_string(v, range);
    case CV_VarMachineGroupStatusConfiguredClasses:
      return take_strings(v, configured_classes);
    case CV_VarMachineGroupStatusPoolList:
      return take_ints(v, pool_list);
    case CV_VarMachineGroupStatusFeatureList:
      return take_strings(v, feature_list);
    case CV_VarMachineGroupStatusMachineSpeed:
      return take_double(v, machine_speed);
    case CV_VarMachineGroupStatusMachineMode:
      return take_string(v, machine_mode);
    case CV_VarMachineGroupStatusExplicitlyDefined:
      return take_strings(v, explicitly_defined_machines);
    case CV_VarMachineGroupStatusIsland:
      return take_string(v, island);
    default:
      break;
  }
  // Identifier 26102, for example, matches no case above, is found in kInts and lands in
  // num_machs.
  if (const IntField* f = int_field(id)) return take_int(v, this->*f->member);
  // An identifier that neither the switch nor the table knows is left to the base class to judge.
  return Context::do_insert(id, v);
}

// The counterpart of do_insert: the same identifiers lead to the same members, in the same two
// steps of switch and table. A field added to one belongs in the other too.
Element* MachineGroupStatus::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarMachineGroupStatusRange:
      return Element::allocate_string(range);
    case CV_VarMachineGroupStatusConfiguredClasses:
      return make_strings(configured_classes);
    case CV_VarMachineGroupStatusPoolList:
      return make_ints(pool_list);
    case CV_VarMachineGroupStatusFeatureList:
      return make_strings(feature_list);
    case CV_VarMachineGroupStatusMachineSpeed:
      return Element::allocate_float(machine_speed);
    case CV_VarMachineGroupStatusMachineMode:
      return Element::allocate_string(machine_mode);
    case CV_VarMachineGroupStatusExplicitlyDefined:
      return make_strings(explicitly_defined_machines);
    case CV_VarMachineGroupStatusIsland:
      return Element::allocate_string(island);
    default:
      break;
  }
  if (const IntField* f = int_field(id)) return Element::allocate_int(this->*f->member);
  return Context::fetch(id);
}

void MachineGroupStatus::clear() {
  range = string();
  // The lists are replaced by new empty ones instead of being emptied element by element.
  configured_classes = Vector<string>(0, 5);
  pool_list = Vector<int>(0, 5);
  feature_list = Vector<string>(0, 5);
  explicitly_defined_machines = Vector<string>(0, 5);
  machine_speed = 0;
  machine_mode = string();
  island = string();
  // With the speed set to 0 above, this brings the numbers back to the values a newly made object
  // starts with.
  for (const IntField& f : kInts) this->*f.member = 0;
}

// Takes over the values only. The Context base is not assigned, so this object keeps its own
// reference count.
void MachineGroupStatus::copy_from(const MachineGroupStatus& other) {
  // Copying an object onto itself ends here, so no string or list is ever assigned from itself.
  if (&other == this) return;
  range = other.range;
  configured_classes = other.configured_classes;
  pool_list = other.pool_list;
  feature_list = other.feature_list;
  explicitly_defined_machines = other.explicitly_defined_machines;
  machine_speed = other.machine_speed;
  machine_mode = other.machine_mode;
  island = other.island;
  for (const IntField& f : kInts) this->*f.member = other.*f.member;
}
