/*
 * Holds three CPU sets beside the one count that lives in the field table. The sets are bit arrays
 * in memory and lists of integers in streams and elements, so encoding, fetching and inserting
 * convert between the two forms. set_of() decides the path: an id it knows is handled here, and
 * any other goes to ConfigContext.
 */
#include "config/CpuManager.h"

#include <atomic>

#include "sdo/FieldRoute.h"

namespace {
constexpr FieldSpec kFields[] = {
    field_int(CV_VarCpuManagerConsCpusCount, "CV_VarCpuManagerConsCpusCount"),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
const SpecificationName kOwnNames[] = {
    {CV_VarCpuManagerAvailCpusBArray, "CV_VarCpuManagerAvailCpusBArray"},
    {CV_VarCpuManagerUsedCpusBArray, "CV_VarCpuManagerUsedCpusBArray"},
    {CV_VarCpuManagerConsCpusBArray, "CV_VarCpuManagerConsCpusBArray"},
};
SpecificationRegistrar g_own_names(kOwnNames, sizeof kOwnNames / sizeof kOwnNames[0]);
// Constant-initialized, so a registerAlloc() from another file's static initializer is not
// overwritten later.
std::atomic<CpuManager::AllocFcn> g_alloc{nullptr};
// The MCM manager travels under the same type code; the machine record
// decodes both in place, so the factory makes the CPU manager.
ContextRegistrar g_reg(CV_CpuManagerType, [] { return static_cast<Context*>(CpuManager::createNew()); });
}  // namespace

CpuManager::CpuManager() : ConfigContext(kTable) {}

CpuManager::~CpuManager() = default;

CpuManager::AllocFcn CpuManager::registerAlloc(AllocFcn fn) {
  return g_alloc.exchange(fn);
}

// Falls back to the plain class both when no function is installed and when the installed one
// returns null.
CpuManager* CpuManager::createNew() {
  AllocFcn fn = g_alloc.load();
  CpuManager* m = fn ? fn() : nullptr;
  return m ? m : new CpuManager;
}

BitArray* CpuManager::set_of(CV_Specification id) {
  switch (id) {
    case CV_VarCpuManagerAvailCpusBArray:
      return &avail_;
    case CV_VarCpuManagerUsedCpusBArray:
      return &used_;
    case CV_VarCpuManagerConsCpusBArray:
      return &cons_;
    default:
      return nullptr;
  }
}

void CpuManager::nestedSpecifications(std::vector<CV_Specification>& ids) const {
  ids.push_back(CV_VarCpuManagerAvailCpusBArray);
  ids.push_back(CV_VarCpuManagerUsedCpusBArray);
  ids.push_back(CV_VarCpuManagerConsCpusBArray);
}

int CpuManager::encodeField(CvStream& s, CV_Specification id) {
  BitArray* set = set_of(id);
  if (!set) return ConfigContext::encodeField(s, id);
  Vector<int> members;
  set->members(members);
  return put_ints(s, id, members);
}

// Tries the list on a scratch array, so the real set stays as it is whatever the answer. The
// const_cast only lets set_of() be called; nothing is written through it.
int CpuManager::acceptsValue(CV_Specification id, Element* e) const {
  if (const_cast<CpuManager*>(this)->set_of(id)) {
    Vector<int> list;
    BitArray probe;
    return take_ints(e, list) && probe.assign(list);
  }
  return ConfigContext::acceptsValue(id, e);
}

int CpuManager::do_insert(CV_Specification id, Element* value) {
  BitArray* set = set_of(id);
  if (!set) return ConfigContext::do_insert(id, value);
  Vector<int> list;
  // The set is touched only after the element has yielded a list of integers.
  return take_ints(value, list) && set->assign(list);
}

Element* CpuManager::fetch(CV_Specification id) {
  BitArray* set = set_of(id);
  if (!set) return ConfigContext::fetch(id);
  Vector<int> members;
  set->members(members);
  return make_ints(members);
}
