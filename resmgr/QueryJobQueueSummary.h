// QueryJobQueueSummary (QueryJobQueueSummaryCmd 231): the job-queue
// summary. With QUERY_ALL one JobSummary with an empty name counts every
// step of the table; otherwise the steps are grouped by their job's owner
// (QUERY_USER), else by class (QUERY_CLASS), else by group (QUERY_GROUP),
// one summary per name in the order first met; with none of these the
// answer is the ending integer alone. Every answer, also one to parameters
// that cannot be read, ends with the ending integer (UserCommand).
//
// Ownership: owns its QueryParms (QObjPtr) until do_command frees it. Gives
// up the framework's thread control for its whole run.
#pragma once

#include "UserCommand.h"

class JobSummary;
class QueryParms;

class QueryJobQueueSummary : public UserCommand {
 public:
  ~QueryJobQueueSummary() override;
  void do_command() override;
  // Counts one step into the summary by the step's state and flags.
  static void update_job_summary(JobSummary* job_summary, Step* step);
  void* specificationVector() override;
  void set_thread_control() override;

  QueryParms* QObjPtr = nullptr;

 private:
  void answer_all();
  void answer_grouped();
};
