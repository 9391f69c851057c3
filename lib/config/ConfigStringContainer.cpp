/*
 * Keeps the four lists as fields of the general configuration storage, so that clearing, comparing
 * and copying run over one table. Adding an entry appends to a key list and to its value list, and
 * the shared index ties the two together. Decoding fills a temporary container and copies its
 * lists over only when it was read whole and the pairs match in length.
 */
#include "config/ConfigStringContainer.h"

#include "sdo/CvStream.h"
#include "util/Ref.h"

namespace {
constexpr FieldSpec kFields[] = {
    field_strings(CV_VarConfigStringContainerVecStatementKey, "CV_VarConfigStringContainerVecStatementKey"),
    field_strings(CV_VarConfigStringContainerVecStatementValue,
                  "CV_VarConfigStringContainerVecStatementValue"),
    field_strings(CV_VarConfigStringContainerVecExprKey, "CV_VarConfigStringContainerVecExprKey"),
    field_strings(CV_VarConfigStringContainerVecExprValue, "CV_VarConfigStringContainerVecExprValue"),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
ContextRegistrar g_reg(CV_ConfigStringContainerType,
                       [] { return static_cast<Context*>(new ConfigStringContainer); });
const bool g_type_name = (register_type_name(CV_ConfigStringContainerType, "ConfigStringContainer"), true);

// get_strings hands out a const list, so a copy is grown and stored back; going through
// set_strings also marks the field changed.
void append_to(ConfigContext& c, CV_Specification id, const string& v) {
  Vector<string> list = c.get_strings(id);
  list.insert(v);
  c.set_strings(id, list);
}

int same_list(const Vector<string>& a, const Vector<string>& b) {
  if (a.size() != b.size()) return 0;
  for (int i = 0; i < a.size(); ++i)
    if (!(const_cast<Vector<string>&>(a)[i] == const_cast<Vector<string>&>(b)[i])) return 0;
  return 1;
}

ConfigStringContainer* held(ConfigStringContainer* c) {
  c->get_ref("ConfigStringContainer: the process's container");
  return c;
}
}  // namespace

ConfigStringContainer::ConfigStringContainer() : ConfigContext(kTable) {}

// A key already present is added again, not replaced. Between the two calls the lists differ in
// length, and a container encoded then would be refused on decoding.
void ConfigStringContainer::addStatement(const string& key, const string& value) {
  append_to(*this, CV_VarConfigStringContainerVecStatementKey, key);
  append_to(*this, CV_VarConfigStringContainerVecStatementValue, value);
}

void ConfigStringContainer::addExpr(const string& key, const string& value) {
  append_to(*this, CV_VarConfigStringContainerVecExprKey, key);
  append_to(*this, CV_VarConfigStringContainerVecExprValue, value);
}

void ConfigStringContainer::clearAll() {
  const Vector<string> none;
  for (const FieldSpec& f : kFields) set_strings(f.id, none);
}

int ConfigStringContainer::sameAs(const ConfigStringContainer& other) const {
  for (const FieldSpec& f : kFields)
    if (!same_list(get_strings(f.id), other.get_strings(f.id))) return 0;
  return 1;
}

int ConfigStringContainer::route(CvStream& s) {
  if (!s.decoding()) return ConfigContext::route(s);
  // Read into a stand-in first: only a whole container with matching
  // lists replaces what this one holds.
  auto staged = Ref<ConfigStringContainer>(new ConfigStringContainer, __PRETTY_FUNCTION__);
  if (!staged->ConfigContext::route(s)) return 0;
  // Three keys with two values fail here, before this object has been touched.
  if (staged->statementKeys().size() != staged->statementValues().size() ||
      staged->exprKeys().size() != staged->exprValues().size())
    return 0;
  for (const FieldSpec& f : kFields) set_strings(f.id, staged->get_strings(f.id));
  return 1;
}

ConfigStringContainer& ConfigStringContainer::globalNonExpandable() {
  // Created on the first call, and only once even if threads race to it. Keeping a pointer means
  // that no destructor runs at exit.
  static ConfigStringContainer* c = held(new ConfigStringContainer);
  return *c;
}

ConfigStringContainer& ConfigStringContainer::globalExpandable() {
  static ConfigStringContainer* c = held(new ConfigStringContainer);
  return *c;
}
