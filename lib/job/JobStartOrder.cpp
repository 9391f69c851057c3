#include "job/JobStartOrder.h"

#include "job/FieldTable.h"
#include "sdo/CvStream.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarJobStartOrderJob, "CV_VarJobStartOrderJob"},
    {CV_VarJobStartOrderStepId, "CV_VarJobStartOrderStepId"},
    {CV_VarJobStartOrderFailedMachine, "CV_VarJobStartOrderFailedMachine"},
    {CV_VarJobStartOrderJobMap, "CV_VarJobStartOrderJobMap"},
    {CV_VarJobStartOrderCredMap, "CV_VarJobStartOrderCredMap"},
    {CV_VarOldestCvVersion, "CV_VarOldestCvVersion"},
    {CV_VarJobStartOrderJobBuffer, "CV_VarJobStartOrderJobBuffer"},
    {CV_VarJobStartOrderFailedCodes, "CV_VarJobStartOrderFailedCodes"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);
Context* make() {
  return JobStartOrder::_allocFcn ? JobStartOrder::_allocFcn(0) : new JobStartOrder(0);
}
ContextRegistrar g_reg(CV_JobStartOrderType, make);
const char kEncode[] = "virtual int JobStartOrder::encode(CvStream&)";
const char kSetJob[] = "void JobStartOrder::setJob(Job*)";

// A counted byte buffer as the stream routes it.
int route_buffer(CvStream& s, std::vector<char>& buf) {
  if (s.encoding()) {
    char* p = buf.data();
    int n = static_cast<int>(buf.size());
    return s.route_bytes(p, n);
  }
  char* p = nullptr;
  int n = 0;
  if (!s.route_bytes(p, n)) return 0;
  buf.assign(p, p + n);
  delete[] p;
  return 1;
}
}  // namespace

JobStartOrder* (*JobStartOrder::_allocFcn)(int) = nullptr;

JobStartOrder::~JobStartOrder() {
  setJob(nullptr);
}

void JobStartOrder::setJob(Job* job) {
  if (job == _job.get()) return;
  _job.reset();
  _job = Ref<Job>(job, kSetJob);
}

void JobStartOrder::deliver(Semaphore* sem, int&, HierarchicalCommunique&) {
  if (sem) sem->v();
}

int JobStartOrder::encode(CvStream& s) {
  if (!HierarchicalData::encode(s)) return 0;
  bool trace = dprintf_flag_is_set(D_ROUTE);
  int ok = put_string(s, CV_VarJobStartOrderStepId, _step_id);
  if (!ok || trace) model::report_route(ok, CV_VarJobStartOrderStepId, kEncode);
  if (!ok) return 0;
  ok = put_int(s, CV_VarOldestCvVersion, _oldest_cv_version);
  if (!ok || trace) model::report_route(ok, CV_VarOldestCvVersion, kEncode);
  if (!ok) return 0;
  if (_job && !model::put_object(s, CV_VarJobStartOrderJob, *_job, kEncode)) return 0;
  if (!_job_buffer.empty()) {
    int id = CV_VarJobStartOrderJobBuffer;
    ok = s.route(id) && route_buffer(s, _job_buffer);
    if (!ok || trace) model::report_route(ok, CV_VarJobStartOrderJobBuffer, kEncode);
  }
  return ok;
}

int JobStartOrder::decode(CV_Specification id, CvStream& s) {
  switch (id) {
    case CV_VarJobStartOrderJobBuffer:
      return route_buffer(s, _job_buffer);
    case CV_VarJobStartOrderJobMap:
    case CV_VarJobStartOrderCredMap: {
      // Only a scale-across order's own class applies the maps; read past them.
      std::vector<char> unused;
      return route_buffer(s, unused);
    }
    default:
      return HierarchicalData::decode(id, s);
  }
}

int JobStartOrder::do_insert(CV_Specification id, Element* value) {
  switch (id) {
    case CV_VarJobStartOrderJob: {
      auto* job = dynamic_cast<Job*>(value);
      if (!job) return 0;
      setJob(job);
      return 1;
    }
    case CV_VarJobStartOrderStepId:
      return take_string(value, _step_id);
    case CV_VarOldestCvVersion:
      return take_int(value, _oldest_cv_version);
    default:
      return HierarchicalData::do_insert(id, value);
  }
}
