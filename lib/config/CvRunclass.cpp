/*
 * Maintains a run class's list of running steps and registers the class's fields, factory and type
 * name during static initialisation. Every list change takes one path: copy the stored ids, edit
 * the copy, store it whole through set_strings. Nothing is locked between the read and the store,
 * so two unguarded callers could lose an id.
 */
#include "config/CvRunclass.h"

namespace {
constexpr FieldSpec kFields[] = {
    field_int(CV_VarMaxJobsPerClass, "CV_VarMaxJobsPerClass"),
    field_int(CV_VarRunclassStartersInuse, "CV_VarRunclassStartersInuse"),
    field_int(CV_VarRunclassFlags, "CV_VarRunclassFlags"),
    field_strings(CV_VarRunclassStepListNew, "CV_VarRunclassStepListNew"),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
const SpecificationName kOwnNames[] = {
    {CV_CvRunclassORIGIN, "CV_CvRunclassORIGIN"},
    {CV_VarRunclassName, "CV_VarRunclassName"},
    {CV_CvRunclassMAX, "CV_CvRunclassMAX"},
};
SpecificationRegistrar g_own_names(kOwnNames, sizeof kOwnNames / sizeof kOwnNames[0]);
ContextRegistrar g_reg(CV_RunclassType, &CvRunclass::allocateRunclass);
struct TypeName {
  TypeName() { register_type_name(CV_RunclassType, "CvRunclass"); }
} g_type_name;
}  // namespace

Context* CvRunclass::allocateRunclass() {
  return new CvRunclass;
}

CvRunclass::CvRunclass() : CvConfig(kTable), bits_(CV_CvRunclassORIGIN, CV_CvRunclassMAX) {}

// The delegated constructor sets up the field table and bits_ before set_max_jobs_per_class needs
// them.
CvRunclass::CvRunclass(const string& class_name, int max_jobs) : CvRunclass() {
  name = class_name;
  set_max_jobs_per_class(max_jobs);
}

void CvRunclass::append_running_step(const string& step_id) {
  Vector<string> steps = get_running_steps();
  steps.insert(step_id);
  set_strings(CV_VarRunclassStepListNew, steps);
}

// Adds to the stored ids and keeps duplicates: {a} stored and {a, b} passed give {a, a, b}.
void CvRunclass::set_running_steps(const Vector<string>& appended) {
  Vector<string> more = appended;
  Vector<string> steps = get_running_steps();
  for (int i = 0; i < more.size(); ++i) steps.insert(more[i]);
  set_strings(CV_VarRunclassStepListNew, steps);
}

// Removing a from {a, b, a} leaves {b, a}; an id that is not listed stores nothing.
bool CvRunclass::remove_running_step(const string& step_id) {
  Vector<string> now = get_running_steps();
  Vector<string> kept(0, 5);
  bool found = false;
  for (int i = 0; i < now.size(); ++i) {
    if (!found && now[i] == step_id) {
      found = true;
      continue;
    }
    kept.insert(now[i]);
  }
  if (found) set_strings(CV_VarRunclassStepListNew, kept);
  return found;
}
