/*
 * Carries what a task runs over a stream, all through one table that ties five specifications to
 * members. Encode, do_insert and fetch share the table, so an attribute added there reaches all
 * three. Static objects register the names and the factory for the type code.
 */
#include "job/TaskVars.h"

#include "job/FieldTable.h"

namespace {
using model::Field;
const Field<TaskVars> kFields[] = {
    {CV_VarTaskVarsExecutable, "CV_VarTaskVarsExecutable", &TaskVars::_executable},
    {CV_VarTaskVarsExecArgs, "CV_VarTaskVarsExecArgs", &TaskVars::_exec_args},
    {CV_VarTaskVarsExecPath, "CV_VarTaskVarsExecPath", &TaskVars::_exec_path},
    {CV_VarTaskVarsExecSize, "CV_VarTaskVarsExecSize", &TaskVars::_exec_size},
    {CV_VarTaskVarsExecutableIndex, "CV_VarTaskVarsExecutableIndex", &TaskVars::_executable_index},
};
constexpr int kCount = sizeof kFields / sizeof kFields[0];
struct Names {
  Names() {
    model::register_field_names(kFields, kCount);
    register_type_name(CV_TaskVarsType, "TaskVars");
  }
} g_names;
Context* make() {
  return new TaskVars;
}
ContextRegistrar g_reg(CV_TaskVarsType, make);
const char kEncode[] = "virtual int TaskVars::encode(CvStream&)";
}  // namespace

int TaskVars::encode(CvStream& s) {
  return model::put_fields(s, *this, kFields, kCount, kEncode);
}

int TaskVars::do_insert(CV_Specification id, Element* value) {
  int r = model::take_field(*this, kFields, kCount, id, value);
  // A negative answer from take_field becomes 1, the same answer TaskInstance::do_insert gives;
  // other answers pass through.
  return r < 0 ? 1 : r;
}

Element* TaskVars::fetch(CV_Specification id) {
  return model::fetch_field(*this, kFields, kCount, id);
}
