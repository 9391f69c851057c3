/*
 * Numbers, encodes and decodes one task: plain members go through kFields, while the task
 * variables and the instance list travel after them as nested objects.
 */
#include "job/Task.h"

#include "job/FieldTable.h"
#include "job/JobStep.h"

namespace {
using model::Field;
const Field<Task> kFields[] = {
    {CV_VarTaskName, "CV_VarTaskName", &Task::_name},
    {CV_VarTaskIndex, "CV_VarTaskIndex", &Task::_index},
    {CV_VarTaskType, "CV_VarTaskType", &Task::_task_type, Task::UNSPECIFIED, Task::PARALLEL},
    {CV_VarTaskNumTasks, "CV_VarTaskNumTasks", &Task::_num_tasks},
    {CV_VarTaskIds, "CV_VarTaskIds", &Task::_task_ids},
};
constexpr int kCount = sizeof kFields / sizeof kFields[0];
const SpecificationName kObjectNames[] = {
    {CV_VarTaskTaskVars, "CV_VarTaskTaskVars"},
    {CV_VarTaskInstances, "CV_VarTaskInstances"},
};
struct Names {
  Names() {
    model::register_field_names(kFields, kCount);
    register_specification_names(kObjectNames, 2);
  }
} g_names;
Context* make() {
  return new Task;
}
ContextRegistrar g_reg(CV_TaskType, make);
const char kEncode[] = "virtual int Task::encode(CvStream&)";
}  // namespace

Task::Task() : _instances(this) {}

Task::~Task() {
  _instances.clearList();
}

// Matches only an integer element equal to _index; null, another type or a failed conversion gives
// 0.
int Task::matches(Element* k) {
  int v = 0;
  return k && k->type() == CV_IntegerType && k->to_int(v) && v == _index;
}

int Task::enableRoute() {
  return route_admits(this);
}

void Task::addTaskInstance(TaskInstance* ti) {
  if (!ti) return;
  // The size before the append is the index, so instances are numbered 0, 1, 2 as they arrive and
  // start at 0 again once the list is cleared.
  ti->index(_instances.size());
  _instances.append(ti);
}

int Task::encode(CvStream& s) {
  // The chain stops at the first part that fails, so the instances are not written if the
  // variables could not be.
  return model::put_fields(s, *this, kFields, kCount, kEncode) &&
         model::put_object(s, CV_VarTaskTaskVars, _task_vars, kEncode) &&
         model::put_object(s, CV_VarTaskInstances, _instances, kEncode);
}

int Task::decode(CV_Specification id, CvStream& s) {
  if (id == CV_VarTaskTaskVars) return s.route(static_cast<Element&>(_task_vars));
  if (id == CV_VarTaskInstances) return s.route(static_cast<Element&>(_instances));
  return Context::decode(id, s);
}

int Task::do_insert(CV_Specification id, Element* value) {
  int r = model::take_field(*this, kFields, kCount, id, value);
  // A negative result is reported as 1, which callers read as success.
  return r < 0 ? 1 : r;
}

Element* Task::fetch(CV_Specification id) {
  return model::fetch_field(*this, kFields, kCount, id);
}
