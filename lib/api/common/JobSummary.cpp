#include "api/common/JobSummary.h"

#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarJobSummaryName, "CV_VarJobSummaryName"},
    {CV_VarJobSummaryRunningCount, "CV_VarJobSummaryRunningCount"},
    {CV_VarJobSummaryPendingCount, "CV_VarJobSummaryPendingCount"},
    {CV_VarJobSummaryWaitingCount, "CV_VarJobSummaryWaitingCount"},
    {CV_VarJobSummaryHeldCount, "CV_VarJobSummaryHeldCount"},
    {CV_VarJobSummaryPreemptedCount, "CV_VarJobSummaryPreemptedCount"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);
ContextRegistrar g_factory(CV_JobSummaryType, JobSummary::createNew);
}  // namespace

int JobSummary::encode(CvStream& s) {
  return put_string(s, CV_VarJobSummaryName, Name) &&
         put_int(s, CV_VarJobSummaryRunningCount, RunningCount) &&
         put_int(s, CV_VarJobSummaryPendingCount, PendingCount) &&
         put_int(s, CV_VarJobSummaryWaitingCount, WaitingCount) &&
         put_int(s, CV_VarJobSummaryHeldCount, HeldCount) &&
         put_int(s, CV_VarJobSummaryPreemptedCount, PreemptedCount);
}

int JobSummary::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarJobSummaryName:
      return take_string(v, Name);
    case CV_VarJobSummaryRunningCount:
      return take_int(v, RunningCount);
    case CV_VarJobSummaryPendingCount:
      return take_int(v, PendingCount);
    case CV_VarJobSummaryWaitingCount:
      return take_int(v, WaitingCount);
    case CV_VarJobSummaryHeldCount:
      return take_int(v, HeldCount);
    case CV_VarJobSummaryPreemptedCount:
      return take_int(v, PreemptedCount);
    default:
      return Context::do_insert(id, v);
  }
}

Element* JobSummary::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarJobSummaryName:
      return Element::allocate_string(Name);
    case CV_VarJobSummaryRunningCount:
      return Element::allocate_int(RunningCount);
    case CV_VarJobSummaryPendingCount:
      return Element::allocate_int(PendingCount);
    case CV_VarJobSummaryWaitingCount:
      return Element::allocate_int(WaitingCount);
    case CV_VarJobSummaryHeldCount:
      return Element::allocate_int(HeldCount);
    case CV_VarJobSummaryPreemptedCount:
      return Element::allocate_int(PreemptedCount);
    default:
      return Context::fetch(id);
  }
}
