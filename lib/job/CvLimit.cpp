/*
 * Transfers a resource limit and finds its labels. There are two transfer forms: encode() and
 * do_insert() work with a specification id per field, while routeFastPath() passes the bare values
 * in an order of its own. The labels are not stored in the object but looked up from the resource
 * at each call, so they follow any change of it.
 */
#include "job/CvLimit.h"

#include "job/FieldTable.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarLimitHard, "CV_VarLimitHard"},
    {CV_VarLimitSoft, "CV_VarLimitSoft"},
    {CV_VarLimitResourceType, "CV_VarLimitResourceType"},
};
SpecificationRegistrar g_names(kNames, 3);
// The new limit starts as LIMIT_CPU with both values -1, until fields are inserted.
Context* make() {
  return new CvLimit;
}
ContextRegistrar g_reg(CV_LimitType, make);
const char kEncode[] = "virtual int CvLimit::encode(CvStream&)";

// One row of the label table; a resource of -1 marks the row that ends it.
struct Label {
  int resource;
  string name;
  string units;
};
// Built once on first use, never destroyed: labels stay valid for threads
// still running while the process exits.
const Label* labels_of(int resource) {
  static const Label* const kLabels = new Label[]{
      {CvLimit::LIMIT_CPU, "CPU", "seconds"},
      {CvLimit::LIMIT_FILE, "FILE", "bytes"},
      {CvLimit::LIMIT_DATA, "DATA", "bytes"},
      {CvLimit::LIMIT_STACK, "STACK", "bytes"},
      {CvLimit::LIMIT_CORE, "CORE", "bytes"},
      {CvLimit::LIMIT_RSS, "RSS", "bytes"},
      {CvLimit::LIMIT_AS, "AS", "bytes"},
      {CvLimit::LIMIT_NPROC, "NPROC", ""},
      {CvLimit::LIMIT_MEMLOCK, "MEMLOCK", "bytes"},
      {CvLimit::LIMIT_LOCKS, "LOCKS", ""},
      {CvLimit::LIMIT_NOFILE, "NOFILE", ""},
      {CvLimit::LIMIT_TASK_CPU, "TASK_CPU", "seconds"},
      {CvLimit::LIMIT_WALL_CLOCK, "WALL_CLOCK", "seconds"},
      {CvLimit::LIMIT_CKPT_TIME, "CKPT_TIME", "seconds"},
      {-1, "", ""},
  };
  // The search stops at the -1 row at the latest, so the result is never null. Resource 7, which
  // has no row, gets the empty name and unit found there.
  const Label* l = kLabels;
  while (l->resource != -1 && l->resource != resource) ++l;
  return l;
}
}  // namespace

CvLimit::CvLimit(resource r) : _resource(r) {}

const string& CvLimit::name() const {
  return labels_of(_resource)->name;
}

const string& CvLimit::units() const {
  return labels_of(_resource)->units;
}

int CvLimit::encode(CvStream& s) {
  // The flag is read once for all three fields. A failed put is reported even without tracing, and
  // the fields after it are not written.
  bool trace = dprintf_flag_is_set(D_ROUTE);
  int ok = put_int64(s, CV_VarLimitHard, _hard);
  if (!ok || trace) model::report_route(ok, CV_VarLimitHard, kEncode);
  if (ok) {
    ok = put_int64(s, CV_VarLimitSoft, _soft);
    if (!ok || trace) model::report_route(ok, CV_VarLimitSoft, kEncode);
  }
  if (ok) {
    ok = put_int(s, CV_VarLimitResourceType, _resource);
    if (!ok || trace) model::report_route(ok, CV_VarLimitResourceType, kEncode);
  }
  return ok;
}

int CvLimit::do_insert(CV_Specification id, Element* value) {
  switch (id) {
    case CV_VarLimitHard:
      return take_int64(value, _hard);
    case CV_VarLimitSoft:
      return take_int64(value, _soft);
    case CV_VarLimitResourceType:
      return take_int(value, _resource);
    default:
      // An unknown id is answered with 1 and its value ignored, so an extra field does not count
      // as a failure.
      return 1;
  }
}

Element* CvLimit::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarLimitHard:
      return Element::allocate_int64(_hard);
    case CV_VarLimitSoft:
      return Element::allocate_int64(_soft);
    case CV_VarLimitResourceType:
      return Element::allocate_int(_resource);
    default:
      return nullptr;
  }
}

// The order is resource, hard, soft, with no ids to tell them apart, so both ends must use this
// same form; encode() puts the resource last. _resource is set only after all three have passed.
int CvLimit::routeFastPath(CvStream& s) {
  int r = _resource;
  if (!s.route(r) || !s.route(_hard) || !s.route(_soft)) return 0;
  _resource = r;
  return 1;
}

// Copies just the three values; the state of the Context base stays that of this object.
void CvLimit::assign(const CvLimit& other) {
  _resource = other._resource;
  _hard = other._hard;
  _soft = other._soft;
}
