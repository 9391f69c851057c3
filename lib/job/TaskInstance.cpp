/*
 * Carries a task instance's attributes over a stream and turns its state codes into names. One
 * table ties five specifications to members, and encode, do_insert and fetch all work through it.
 * The CPU usage is an object, not a table row, so encode writes it after the fields and decode
 * picks it out by its id. Static objects register the names and the factory for the type code.
 */
#include "job/TaskInstance.h"

#include "job/FieldTable.h"

namespace {
using model::Field;
const Field<TaskInstance> kFields[] = {
    {CV_VarTaskInstanceId, "CV_VarTaskInstanceId", &TaskInstance::_id},
    {CV_VarTaskInstanceIndex, "CV_VarTaskInstanceIndex", &TaskInstance::_index},
    {CV_VarTaskInstanceState, "CV_VarTaskInstanceState", &TaskInstance::_state, TaskInstance::STATE_PENDING,
     TaskInstance::STATE_CANCELED},
    {CV_VarTaskInstanceMachineName, "CV_VarTaskInstanceMachineName", &TaskInstance::_machine_name},
    {CV_VarTaskInstanceRSetName, "CV_VarTaskInstanceRSetName", &TaskInstance::_rset_name},
};
constexpr int kCount = sizeof kFields / sizeof kFields[0];
const SpecificationName kObjectNames[] = {{CV_VarTaskInstanceCpuUsage, "CV_VarTaskInstanceCpuUsage"}};
struct Names {
  Names() {
    model::register_field_names(kFields, kCount);
    register_specification_names(kObjectNames, 1);
    register_type_name(CV_TaskInstanceType, "TaskInstance");
  }
} g_names;
Context* make() {
  return new TaskInstance;
}
ContextRegistrar g_reg(CV_TaskInstanceType, make);
const char kEncode[] = "virtual int TaskInstance::encode(CvStream&)";
}  // namespace

const char* TaskInstance::stateName(state_code s) {
  switch (s) {
    case STATE_PENDING:
      return "PENDING";
    case STATE_READY:
      return "READY";
    case STATE_RUNNING:
      return "RUNNING";
    case STATE_COMPLETED:
      return "COMPLETED";
    case STATE_REJECTED:
      return "REJECTED";
    case STATE_REMOVED:
      return "REMOVED";
    case STATE_VACATED:
      return "VACATED";
    case STATE_CANCELED:
      return "CANCELED";
  }
  // Reached for a number outside the enumeration, which state() can yield because it casts a plain
  // int.
  return "UNKNOWN";
}

// Relies on the order of the codes: 3 to 7 are end states, so a new code placed between them
// counts as terminated.
int TaskInstance::isTerminated() const {
  return _state >= STATE_COMPLETED && _state <= STATE_CANCELED;
}

// A null key or one that is not an integer answers 0; the type is tested before to_int reads the
// value.
int TaskInstance::matches(Element* k) {
  int v = 0;
  return k && k->type() == CV_IntegerType && k->to_int(v) && v == _index;
}

int TaskInstance::encode(CvStream& s) {
  return model::put_fields(s, *this, kFields, kCount, kEncode) &&
         model::put_object(s, CV_VarTaskInstanceCpuUsage, _cpu_usage, kEncode);
}

int TaskInstance::decode(CV_Specification id, CvStream& s) {
  // Read into the member already in place, so no new object is attached.
  if (id == CV_VarTaskInstanceCpuUsage) return s.route(static_cast<Element&>(_cpu_usage));
  return Context::decode(id, s);
}

int TaskInstance::do_insert(CV_Specification id, Element* value) {
  int r = model::take_field(*this, kFields, kCount, id, value);
  // A negative answer from take_field becomes 1; other answers pass through.
  return r < 0 ? 1 : r;
}

Element* TaskInstance::fetch(CV_Specification id) {
  return model::fetch_field(*this, kFields, kCount, id);
}
