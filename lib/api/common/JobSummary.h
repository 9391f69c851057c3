// JobSummary is one line of the job-queue summary: a name (a user, a class,
// a group, or empty for the whole queue) and how many steps are running,
// pending, waiting, held and preempted. It travels in the full form
// (CV_VarJobSummary* fields); decoding reads the same fields back.
// Reference counted as every Context. Not thread-safe: one handler owns it.
#pragma once

#include "sdo/Context.h"
#include "util/String.h"

constexpr int CV_JobSummaryType = 178;
constexpr CV_Specification CV_VarJobSummaryORIGIN = 171000;
constexpr CV_Specification CV_VarJobSummaryName = 171001;
constexpr CV_Specification CV_VarJobSummaryRunningCount = 171002;
constexpr CV_Specification CV_VarJobSummaryPendingCount = 171003;
constexpr CV_Specification CV_VarJobSummaryWaitingCount = 171004;
constexpr CV_Specification CV_VarJobSummaryHeldCount = 171005;
constexpr CV_Specification CV_VarJobSummaryPreemptedCount = 171006;

class JobSummary : public Context {
 public:
  explicit JobSummary(const string& name = string()) : Name(name) {}
  static Context* createNew() { return new JobSummary; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_JobSummaryType); }
  const char* type_name() const override { return "JobSummary"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  string Name;
  int RunningCount = 0;
  int PendingCount = 0;
  int WaitingCount = 0;
  int HeldCount = 0;
  int PreemptedCount = 0;
};
