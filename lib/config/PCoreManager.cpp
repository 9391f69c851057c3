/*
 * Keeps a machine's cores in the order they are appended, and routes three integers through a
 * field table and the core list as a nested field. Creation goes through the function set by
 * registerAlloc, for decoding as well.
 */
#include "config/PCoreManager.h"

#include <atomic>

#include "sdo/FieldRoute.h"

namespace {
constexpr FieldSpec kFields[] = {
    field_int(CV_VarPCoreManagerSmtCapability, "CV_VarPCoreManagerSmtCapability"),
    field_int(CV_VarPCoreManagerSmtStatus, "CV_VarPCoreManagerSmtStatus"),
    field_int(CV_VarPCoreManagerPCores, "CV_VarPCoreManagerPCores"),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
const SpecificationName kOwnNames[] = {
    {CV_VarPCoreManagerPCoreList, "CV_VarPCoreManagerPCoreList"},
};
SpecificationRegistrar g_own_names(kOwnNames, sizeof kOwnNames / sizeof kOwnNames[0]);
std::atomic<PCoreManager::AllocFcn> g_alloc{nullptr};
// Going through createNew rather than a plain new means an object made by type code is of the
// installed class too.
ContextRegistrar g_reg(CV_PCoreManagerType, [] { return static_cast<Context*>(PCoreManager::createNew()); });
}  // namespace

PCoreManager::PCoreManager() : ConfigContext(kTable) {}

PCoreManager::~PCoreManager() = default;

PCoreManager::AllocFcn PCoreManager::registerAlloc(AllocFcn fn) {
  return g_alloc.exchange(fn);
}

PCoreManager* PCoreManager::createNew() {
  AllocFcn fn = g_alloc.load();
  PCoreManager* m = fn ? fn() : nullptr;
  return m ? m : new PCoreManager;
}

CvPCore* PCoreManager::find(int key, int mcm) {
  PCoreCursor c = nullptr;
  // Both values must match: a core with key 3 in MCM 0 is not found by find(3, 1).
  for (CvPCore* p = pcores_.next(c); p; p = pcores_.next(c))
    if (p->coreKey() == key && p->mcmId() == mcm) return p;
  return nullptr;
}

void PCoreManager::appendPCore(CvPCore* core) {
  PCoreCursor c = nullptr;
  // A null core is ignored, and no check is made for one already listed.
  if (core) pcores_.insert_last(core, c);
}

void PCoreManager::remove(CvPCore* core) {
  PCoreCursor c = nullptr;
  pcores_.delete_elem(core, c);
}

void PCoreManager::nestedSpecifications(std::vector<CV_Specification>& ids) const {
  ids.push_back(CV_VarPCoreManagerPCoreList);
}

int PCoreManager::encodeField(CvStream& s, CV_Specification id) {
  // The three integers take this way to the base class, which knows them from kTable.
  if (id != CV_VarPCoreManagerPCoreList) return ConfigContext::encodeField(s, id);
  return put_member(s, id, pcores_);
}

int PCoreManager::decode(CV_Specification id, CvStream& s) {
  if (id != CV_VarPCoreManagerPCoreList) return ConfigContext::decode(id, s);
  // What arrives replaces what was held, once it has arrived whole.
  ContextList<CvPCore> got;
  // A failed read returns before pcores_ is touched, so the old cores stay.
  if (!take_member(s, got)) return 0;
  PCoreCursor c = nullptr;
  for (CvPCore* p = got.next(c); p; p = got.next(c)) p->setMachine(machine_);
  // The old cores are dropped first, so the list ends up holding just the received ones.
  pcores_.clearList();
  pcores_.transfer(got);
  return 1;
}
