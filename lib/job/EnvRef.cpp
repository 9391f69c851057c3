/*
 * Routes, copies and prints a step's environment list together with its index. The list is
 * allocated on first need and owned by the object; a null pointer, unlike an empty list, means
 * there is nothing to send or fetch.
 */
#include "job/EnvRef.h"

#include "job/FieldTable.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarEnvRefIndex, "CV_VarEnvRefIndex"},
    {CV_VarEnvRefVariables, "CV_VarEnvRefVariables"},
};
SpecificationRegistrar g_names(kNames, 2);
struct TypeName {
  TypeName() { register_type_name(CV_EnvRefType, "EnvRef"); }
} g_type_name;
Context* make() {
  return new EnvRef;
}
ContextRegistrar g_reg(CV_EnvRefType, make);
const char kEncode[] = "virtual int EnvRef::encode(CvStream&)";
}  // namespace

EnvRef::~EnvRef() {
  delete _vars;
}

void EnvRef::variables(const Vector<string>& v) {
  if (!_vars) _vars = new Vector<string>(0, 5);
  *_vars = v;
}

string EnvRef::text() const {
  string out;
  if (!_vars) return out;
  for (int i = 0; i < _vars->size(); ++i) {
    // The blank goes before each entry but the first: A=1 and B=2 give "A=1 B=2".
    if (i) out += " ";
    out += (*_vars)[i];
  }
  return out;
}

void EnvRef::assign(const EnvRef& other) {
  _index = other._index;
  if (other._vars)
    variables(*other._vars);
  else {
    // Dropping the list makes a null source null here too, so encode omits it for the copy as
    // well.
    delete _vars;
    _vars = nullptr;
  }
}

int EnvRef::encode(CvStream& s) {
  bool trace = dprintf_flag_is_set(D_ROUTE);
  int ok = put_int(s, CV_VarEnvRefIndex, _index);
  if (!ok || trace) model::report_route(ok, CV_VarEnvRefIndex, kEncode);
  if (ok && _vars) {
    ok = put_strings(s, CV_VarEnvRefVariables, *_vars);
    if (!ok || trace) model::report_route(ok, CV_VarEnvRefVariables, kEncode);
  }
  return ok;
}

int EnvRef::do_insert(CV_Specification id, Element* value) {
  if (id == CV_VarEnvRefIndex) return take_int(value, _index);
  if (id == CV_VarEnvRefVariables) {
    // Read into a local list first, so a refused element leaves the current entries untouched.
    Vector<string> v(0, 5);
    if (!take_strings(value, v)) return 0;
    variables(v);
  }
  return 1;
}

Element* EnvRef::fetch(CV_Specification id) {
  if (id == CV_VarEnvRefIndex) return Element::allocate_int(_index);
  if (id == CV_VarEnvRefVariables && _vars) return make_strings(*_vars);
  return nullptr;
}
