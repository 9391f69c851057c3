/*
 * Builds and takes apart the decimal core keys and routes a core's fields. The integer fields go
 * through the field table of the base class, while the sibling CPUs are converted here between a
 * bit set and a list of integers. The key alone is ambiguous, so the name made by key() and
 * compared by matches() carries the MCM id as well.
 */
#include "config/CvPCore.h"

#include <atomic>
#include <climits>

#include "sdo/FieldRoute.h"

namespace {
constexpr FieldSpec kFields[] = {
    field_int(CV_VarCvPCoreId, "CV_VarCvPCoreId", -1),
    field_int(CV_VarCvPCoreTasksRunning, "CV_VarCvPCoreTasksRunning"),
    field_int(CV_VarCvPCoreMcmId, "CV_VarCvPCoreMcmId", -1),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
const SpecificationName kOwnNames[] = {
    {CV_VarCvPCoreSiblingCpus, "CV_VarCvPCoreSiblingCpus"},
};
SpecificationRegistrar g_own_names(kOwnNames, sizeof kOwnNames / sizeof kOwnNames[0]);
std::atomic<CvPCore::AllocFcn> g_alloc{nullptr};
ContextRegistrar g_reg(CV_CvPCoreType, [] { return static_cast<Context*>(CvPCore::createNew()); });

// The power of ten that moves a core id past the digits of mcm: 10 for 0 to 9, 100 for 23. It
// starts at 10 because MCM 0 still takes up one digit.
long long decimal_shift(int mcm) {
  long long shift = 10;
  for (int m = mcm; m >= 10; m /= 10) shift *= 10;
  return shift;
}
}  // namespace

CvPCore::CvPCore() : ConfigContext(kTable) {}

CvPCore::~CvPCore() = default;

CvPCore::AllocFcn CvPCore::registerAlloc(AllocFcn fn) {
  return g_alloc.exchange(fn);
}

CvPCore* CvPCore::createNew() {
  AllocFcn fn = g_alloc.load();
  CvPCore* c = fn ? fn() : nullptr;
  return c ? c : new CvPCore;
}

int CvPCore::makeKey(int core, int mcm) {
  if (core < 0 || mcm < 0) return -1;
  // Core 12 on MCM 3 gives 12 * 10 + 3 = 123, and core 1 on MCM 23 gives 1 * 100 + 23 = 123 too.
  long long shift = decimal_shift(mcm);
  // Refused before the product, which a long long need not hold.
  if (core > (INT_MAX - mcm) / shift) return -1;
  return static_cast<int>(core * shift + mcm);
}

// The division drops as many digits as mcm has: key 123 gives 12 for MCM 3 and 1 for MCM 23. The
// dropped digits are not compared with mcm, so the caller must pass the one the key was made with.
int CvPCore::coreOfKey(int key, int mcm) {
  if (key < 0 || mcm < 0) return -1;
  return static_cast<int>(key / decimal_shift(mcm));
}

Element* CvPCore::key() {
  return Element::allocate_string(string::format("%d/%d", coreKey(), mcmId()));
}

// The text must equal the one key() builds, so "123/3" does not match the core named "123/23".
int CvPCore::matches(Element* e) {
  string text;
  if (!e || e->type() != CV_StringType || !take_string(e, text)) return 0;
  return text == string::format("%d/%d", coreKey(), mcmId());
}

string& CvPCore::to_string(string& out) {
  out = string::format("PCore %d (mcm %d): cpus %s, tasks running %d\n", coreKey(), mcmId(),
                       siblings_.to_string().c_str(), tasksRunning());
  return out;
}

void CvPCore::nestedSpecifications(std::vector<CV_Specification>& ids) const {
  ids.push_back(CV_VarCvPCoreSiblingCpus);
}

int CvPCore::encodeField(CvStream& s, CV_Specification id) {
  if (id != CV_VarCvPCoreSiblingCpus) return ConfigContext::encodeField(s, id);
  Vector<int> members;
  siblings_.members(members);
  return put_ints(s, id, members);
}

int CvPCore::acceptsValue(CV_Specification id, Element* e) const {
  if (id != CV_VarCvPCoreSiblingCpus) return ConfigContext::acceptsValue(id, e);
  // Tests the conversion on a scratch set; siblings_ changes only in do_insert().
  Vector<int> list;
  BitArray probe;
  return take_ints(e, list) && probe.assign(list);
}

int CvPCore::do_insert(CV_Specification id, Element* value) {
  if (id != CV_VarCvPCoreSiblingCpus) return ConfigContext::do_insert(id, value);
  Vector<int> list;
  return take_ints(value, list) && siblings_.assign(list);
}

Element* CvPCore::fetch(CV_Specification id) {
  if (id != CV_VarCvPCoreSiblingCpus) return ConfigContext::fetch(id);
  Vector<int> members;
  siblings_.members(members);
  return make_ints(members);
}
