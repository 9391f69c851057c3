/*
 * Keeps a process-wide registry that maps field identifiers to names and names back to
 * identifiers, both under one mutex. The two tables here enter it through registrars during static
 * initialisation, by the same register_specification_names that model code calls.
 */
#include "sdo/FieldIdentifiers.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {
struct Registry {
  std::mutex lock;
  std::unordered_map<int, const char*> by_id;
  std::unordered_map<std::string, int> by_name;
};
// Constructed on first use, because registrars in other files may run before this file's own
// statics are initialised.
Registry& registry() {
  static Registry r;
  return r;
}

const SpecificationName kListNames[] = {
    {CV_VarContextListORIGIN, "CV_VarContextListORIGIN"},
    {CV_VarContextListItems, "CV_VarContextListItems"},
    {CV_VarContextListRefreshRoute, "CV_VarContextListRefreshRoute"},
    {CV_VarContextListOwner, "CV_VarContextListOwner"},
    {CV_VarContextListLocate, "CV_VarContextListLocate"},
    {CV_VarContextListMAX, "CV_VarContextListMAX"},
};
SpecificationRegistrar g_list_names(kListNames, sizeof kListNames / sizeof kListNames[0]);

const SpecificationName kAttributedListNames[] = {
    {CV_VarAttributedListORIGIN, "CV_VarAttributedListORIGIN"},
    {CV_VarAttributedListItems, "CV_VarAttributedListItems"},
    {CV_VarAttributedListRefreshRoute, "CV_VarAttributedListRefreshRoute"},
    {CV_VarAttributedListLocate, "CV_VarAttributedListLocate"},
    {CV_VarAttributedListMAX, "CV_VarAttributedListMAX"},
};
SpecificationRegistrar g_attributed_list_names(kAttributedListNames,
                                               sizeof kAttributedListNames / sizeof kAttributedListNames[0]);
}  // namespace

const char* specification_name(CV_Specification id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.by_id.find(id);
  return it == r.by_id.end() ? "" : it->second;
}

CV_Specification specification_by_name(const char* name) {
  // Must come before the lookup, which builds a std::string from name and cannot do so from null.
  if (!name) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.by_name.find(name);
  return it == r.by_name.end() ? 0 : it->second;
}

// by_id keeps the caller's pointer, so the text must outlive the registry's use, while by_name
// copies it. Later entries win in each map separately: after {7, "A"} and then {7, "B"}, id 7
// gives "B", yet "A" still finds 7.
void register_specification_names(const SpecificationName* names, int count) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  for (int i = 0; i < count; ++i) {
    r.by_id[names[i].id] = names[i].name;
    r.by_name[names[i].name] = names[i].id;
  }
}
