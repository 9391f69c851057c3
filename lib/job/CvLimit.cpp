#include "job/CvLimit.h"

#include "job/FieldTable.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarLimitHard, "CV_VarLimitHard"},
    {CV_VarLimitSoft, "CV_VarLimitSoft"},
    {CV_VarLimitResourceType, "CV_VarLimitResourceType"},
};
SpecificationRegistrar g_names(kNames, 3);
Context* make() {
  return new CvLimit;
}
ContextRegistrar g_reg(CV_LimitType, make);
const char kEncode[] = "virtual int CvLimit::encode(CvStream&)";

struct Label {
  int resource;
  const char* name;
  const char* units;
};
const Label kLabels[] = {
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
};
}  // namespace

CvLimit::CvLimit(resource r) : _resource(r) {
  setLabels();
}

void CvLimit::setLabels() {
  const Label* found = nullptr;
  for (const Label& l : kLabels)
    if (l.resource == _resource) found = &l;
  _name = found ? found->name : "";
  _units = found ? found->units : "";
}

int CvLimit::encode(CvStream& s) {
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
    case CV_VarLimitResourceType: {
      // The labels follow the resource: set them again only when it changes.
      int r = _resource;
      if (!take_int(value, r)) return 0;
      if (r != _resource) {
        _resource = r;
        setLabels();
      }
      return 1;
    }
    default:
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

int CvLimit::routeFastPath(CvStream& s) {
  int r = _resource;
  if (!s.route(r) || !s.route(_hard) || !s.route(_soft)) return 0;
  if (r != _resource) {
    _resource = r;
    setLabels();
  }
  return 1;
}

void CvLimit::assign(const CvLimit& other) {
  _resource = other._resource;
  _hard = other._hard;
  _soft = other._soft;
  setLabels();
}
