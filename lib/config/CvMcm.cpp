/*
 * Routes an MCM's integer fields through the shared field table and its CPU set by hand. The
 * table-driven base class handles the id and the task count; the overrides here pick out
 * CV_VarMCMCPUMask and pass other ids on to ConfigContext. The CPU set travels as a list of
 * integers and is rebuilt from one on insertion.
 */
#include "config/CvMcm.h"

#include <atomic>

#include "sdo/FieldRoute.h"

namespace {
constexpr FieldSpec kFields[] = {
    field_int(CV_VarMCMId, "CV_VarMCMId", -1),
    field_int(CV_VarMCMTasksRunning, "CV_VarMCMTasksRunning"),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
const SpecificationName kOwnNames[] = {
    {CV_VarMCMCPUMask, "CV_VarMCMCPUMask"},
};
SpecificationRegistrar g_own_names(kOwnNames, sizeof kOwnNames / sizeof kOwnNames[0]);
std::atomic<CvMcm::AllocFcn> g_alloc{nullptr};
// The factory goes through createNew(), so an MCM made from the type code is also of the installed
// class.
ContextRegistrar g_reg(CV_McmType, [] { return static_cast<Context*>(CvMcm::createNew()); });
}  // namespace

CvMcm::CvMcm() : ConfigContext(kTable) {}

CvMcm::~CvMcm() = default;

CvMcm::AllocFcn CvMcm::registerAlloc(AllocFcn fn) {
  return g_alloc.exchange(fn);
}

// The pointer is loaded once, so the null test and the call see the same function even if
// registerAlloc() swaps it meanwhile. An allocator that answers null also leads to a plain CvMcm.
CvMcm* CvMcm::createNew() {
  AllocFcn fn = g_alloc.load();
  CvMcm* m = fn ? fn() : nullptr;
  return m ? m : new CvMcm;
}

int CvMcm::matches(Element* e) {
  int id = 0;
  return e && e->type() == CV_IntegerType && e->to_int(id) && id == mcmId();
}

string& CvMcm::to_string(string& out) {
  out = string::format("MCM%d: cpus %s, tasks running %d\n", mcmId(), cpus_.to_string().c_str(),
                       tasksRunning());
  return out;
}

void CvMcm::nestedSpecifications(std::vector<CV_Specification>& ids) const {
  ids.push_back(CV_VarMCMCPUMask);
}

int CvMcm::encodeField(CvStream& s, CV_Specification id) {
  if (id != CV_VarMCMCPUMask) return ConfigContext::encodeField(s, id);
  Vector<int> members;
  cpus_.members(members);
  return put_ints(s, id, members);
}

int CvMcm::acceptsValue(CV_Specification id, Element* e) const {
  if (id != CV_VarMCMCPUMask) return ConfigContext::acceptsValue(id, e);
  // The list is tried on a throwaway set with the same two steps as do_insert(), so checking a
  // value leaves cpus_ untouched.
  Vector<int> list;
  BitArray probe;
  return take_ints(e, list) && probe.assign(list);
}

int CvMcm::do_insert(CV_Specification id, Element* value) {
  if (id != CV_VarMCMCPUMask) return ConfigContext::do_insert(id, value);
  Vector<int> list;
  return take_ints(value, list) && cpus_.assign(list);
}

Element* CvMcm::fetch(CV_Specification id) {
  if (id != CV_VarMCMCPUMask) return ConfigContext::fetch(id);
  Vector<int> members;
  cpus_.members(members);
  return make_ints(members);
}
