/*
 * Stores a resource-usage record and gives uniform access to its values by slot number. The kSlots
 * table ties a slot to a struct member, and encode, do_insert, fetch, the fast path and the
 * accumulation all go through it, so they agree on order. The extra value lies outside the table:
 * the fast path carries it, the tagged form does not.
 */
#include "job/Rusage.h"

#include "job/FieldTable.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarRuUtimeSec, "CV_VarRuUtimeSec"}, {CV_VarRuUtimeUsec, "CV_VarRuUtimeUsec"},
    {CV_VarRuStimeSec, "CV_VarRuStimeSec"}, {CV_VarRuStimeUsec, "CV_VarRuStimeUsec"},
    {CV_VarRuMaxrss, "CV_VarRuMaxrss"},     {CV_VarRuIxrss, "CV_VarRuIxrss"},
    {CV_VarRuIdrss, "CV_VarRuIdrss"},       {CV_VarRuIsrss, "CV_VarRuIsrss"},
    {CV_VarRuMinflt, "CV_VarRuMinflt"},     {CV_VarRuMajflt, "CV_VarRuMajflt"},
    {CV_VarRuNswap, "CV_VarRuNswap"},       {CV_VarRuInblock, "CV_VarRuInblock"},
    {CV_VarRuOublock, "CV_VarRuOublock"},   {CV_VarRuMsgsnd, "CV_VarRuMsgsnd"},
    {CV_VarRuMsgrcv, "CV_VarRuMsgrcv"},     {CV_VarRuNsignals, "CV_VarRuNsignals"},
    {CV_VarRuNvcsw, "CV_VarRuNvcsw"},       {CV_VarRuNivcsw, "CV_VarRuNivcsw"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make_rusage() {
  return new Rusage;
}
ContextRegistrar g_reg(CV_RusageType, make_rusage);
struct TypeName {
  TypeName() { register_type_name(CV_RusageType, "Rusage"); }
} g_type_name;

const char kEncode[] = "virtual int Rusage::encode(CvStream&)";

// The order here is the wire order and must follow the identifiers from CV_VarRuUtimeSec up: slot
// 4 is ru_maxrss and travels as 38005. Swapping two entries would exchange their meaning for
// peers. A missing entry would still compile, leaving a null member pointer at the end.
constexpr int64_t rusage64::*kSlots[Rusage::kValues] = {
    &rusage64::ru_utime_sec, &rusage64::ru_utime_usec, &rusage64::ru_stime_sec, &rusage64::ru_stime_usec,
    &rusage64::ru_maxrss,    &rusage64::ru_ixrss,      &rusage64::ru_idrss,     &rusage64::ru_isrss,
    &rusage64::ru_minflt,    &rusage64::ru_majflt,     &rusage64::ru_nswap,     &rusage64::ru_inblock,
    &rusage64::ru_oublock,   &rusage64::ru_msgsnd,     &rusage64::ru_msgrcv,    &rusage64::ru_nsignals,
    &rusage64::ru_nvcsw,     &rusage64::ru_nivcsw,
};
int64_t* slot(rusage64& ru, int i) {
  return &(ru.*kSlots[i]);
}
}  // namespace

Rusage::Rusage() = default;

int64_t Rusage::value(int i) const {
  // Index 18 is the extra value, which has no slot in the table and must be caught before the
  // range check; other indexes outside 0 to 17 read as 0, and the setter ignores them.
  if (i == kValues) return _extra;
  if (i < 0 || i > kValues) return 0;
  return *slot(const_cast<rusage64&>(_ru), i);
}

void Rusage::value(int i, int64_t v) {
  if (i == kValues)
    _extra = v;
  else if (i >= 0 && i < kValues)
    *slot(_ru, i) = v;
}

int Rusage::encode(CvStream& s) {
  bool trace = dprintf_flag_is_set(D_ROUTE);
  for (int i = 0; i < kValues; ++i) {
    CV_Specification id = CV_VarRuUtimeSec + i;
    int ok = put_int64(s, id, *slot(_ru, i));
    if (!ok || trace) model::report_route(ok, id, kEncode);
    if (!ok) return 0;
  }
  return 1;
}

namespace {
// The slot of a value's identifier, or -1. The identifier is the peer's: it
// is compared before any arithmetic, which could overflow at the int's ends.
int slot_of(CV_Specification id) {
  // 38005 gives slot 4, while 38019, one past the last identifier, gives -1.
  if (id < CV_VarRuUtimeSec || id >= CV_VarRuUtimeSec + Rusage::kValues) return -1;
  return id - CV_VarRuUtimeSec;
}
}  // namespace

int Rusage::do_insert(CV_Specification id, Element* value) {
  int i = slot_of(id);
  // An identifier outside the range is passed over with 1, not reported as a failure.
  if (i < 0) return 1;
  return take_int64(value, *slot(_ru, i));
}

Element* Rusage::fetch(CV_Specification id) {
  int i = slot_of(id);
  if (i < 0) return nullptr;
  return Element::allocate_int64(*slot(_ru, i));
}

int Rusage::routeFastPath(CvStream& s) {
  // Values are routed directly into the record, so a decode that fails midway leaves the earlier
  // slots already overwritten.
  for (int i = 0; i < kValues; ++i)
    if (!s.route(*slot(_ru, i))) return 0;
  return s.route(_extra);
}

void Rusage::clear() {
  _ru = rusage64{};
  _extra = 0;
}

// The slots are summed one by one and the extra value of this record stays as it was.
void Rusage::accumUsage(const Rusage& other) {
  for (int i = 0; i < kValues; ++i) *slot(_ru, i) += *slot(const_cast<rusage64&>(other._ru), i);
}

void Rusage::assign(const Rusage& other, bool copy_all) {
  _ru = other._ru;
  // Without copy_all this record keeps its own extra value rather than having it reset.
  if (copy_all) _extra = other._extra;
}

// Replaces the eighteen usage values, widening them to 64 bits, and leaves the extra value alone.
void Rusage::set(const struct rusage& ru) {
  _ru.ru_utime_sec = ru.ru_utime.tv_sec;
  _ru.ru_utime_usec = ru.ru_utime.tv_usec;
  _ru.ru_stime_sec = ru.ru_stime.tv_sec;
  _ru.ru_stime_usec = ru.ru_stime.tv_usec;
  _ru.ru_maxrss = ru.ru_maxrss;
  _ru.ru_ixrss = ru.ru_ixrss;
  _ru.ru_idrss = ru.ru_idrss;
  _ru.ru_isrss = ru.ru_isrss;
  _ru.ru_minflt = ru.ru_minflt;
  _ru.ru_majflt = ru.ru_majflt;
  _ru.ru_nswap = ru.ru_nswap;
  _ru.ru_inblock = ru.ru_inblock;
  _ru.ru_oublock = ru.ru_oublock;
  _ru.ru_msgsnd = ru.ru_msgsnd;
  _ru.ru_msgrcv = ru.ru_msgrcv;
  _ru.ru_nsignals = ru.ru_nsignals;
  _ru.ru_nvcsw = ru.ru_nvcsw;
  _ru.ru_nivcsw = ru.ru_nivcsw;
}
