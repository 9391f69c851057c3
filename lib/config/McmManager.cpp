/*
 * Keeps a machine's MCM list in order and routes it as one nested field, handing other identifiers
 * to ConfigContext. createNew makes the object through the function set by registerAlloc, if there
 * is one.
 */
#include "config/McmManager.h"

#include <atomic>
#include <vector>

#include "sdo/FieldRoute.h"
#include "util/Ref.h"

namespace {
// The table is empty because this class has no plain fields; its one field, the list, is handled
// by the overrides below.
constexpr FieldTable kTable(nullptr, 0);
const SpecificationName kOwnNames[] = {
    {CV_VarMcmManagerMcmList, "CV_VarMcmManagerMcmList"},
};
SpecificationRegistrar g_own_names(kOwnNames, sizeof kOwnNames / sizeof kOwnNames[0]);
std::atomic<McmManager::AllocFcn> g_alloc{nullptr};
}  // namespace

McmManager::McmManager() : ConfigContext(kTable) {}

McmManager::~McmManager() = default;

McmManager::AllocFcn McmManager::registerAlloc(AllocFcn fn) {
  return g_alloc.exchange(fn);
}

McmManager* McmManager::createNew() {
  AllocFcn fn = g_alloc.load();
  McmManager* m = fn ? fn() : nullptr;
  // The plain class is used both when no function is installed and when the installed one answers
  // null.
  return m ? m : new McmManager;
}

void McmManager::getMcmIds(Vector<int>& ids) {
  ids.clear();
  McmCursor c = nullptr;
  for (CvMcm* m = mcms_.next(c); m; m = mcms_.next(c)) ids.insert(m->mcmId());
}

void McmManager::insertOrdered(CvMcm* m) {
  if (!m) return;
  std::vector<CvMcm*> held;
  mcms_.to_vector(held);
  // The MCMs stay alive through these while the list is rebuilt.
  std::vector<Ref<CvMcm>> keep;
  for (CvMcm* o : held) keep.emplace_back(o, __PRETTY_FUNCTION__);
  Ref<CvMcm> added(m, __PRETTY_FUNCTION__);
  mcms_.clearList();
  McmCursor c = nullptr;
  bool placed = false;
  for (CvMcm* o : held) {
    // The comparison is strict, so m goes behind MCMs of equal id: adding 2 to 0, 2, 5 gives 0, 2,
    // 2, 5 with the new one third.
    if (!placed && o->mcmId() > m->mcmId()) {
      mcms_.insert_last(m, c);
      placed = true;
    }
    mcms_.insert_last(o, c);
  }
  if (!placed) mcms_.insert_last(m, c);
}

void McmManager::remove(CvMcm* m) {
  McmCursor c = nullptr;
  mcms_.delete_elem(m, c);
}

void McmManager::nestedSpecifications(std::vector<CV_Specification>& ids) const {
  ids.push_back(CV_VarMcmManagerMcmList);
}

int McmManager::encodeField(CvStream& s, CV_Specification id) {
  if (id != CV_VarMcmManagerMcmList) return ConfigContext::encodeField(s, id);
  return put_member(s, id, mcms_);
}

int McmManager::decode(CV_Specification id, CvStream& s) {
  if (id != CV_VarMcmManagerMcmList) return ConfigContext::decode(id, s);
  // What arrives replaces what was held, once it has arrived whole.
  ContextList<CvMcm> got;
  // On failure the list held so far is still untouched.
  if (!take_member(s, got)) return 0;
  McmCursor c = nullptr;
  // The received MCMs are given their machine before they enter the held list.
  for (CvMcm* m = got.next(c); m; m = got.next(c)) m->setMachine(machine_);
  mcms_.clearList();
  mcms_.transfer(got);
  return 1;
}
