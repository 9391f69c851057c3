// QueryJobs (QueryJobsCmd 31): the resource manager's job query. It answers
// the jobs that the request selects, each carrying the selected steps only,
// and always ends with the ending integer (UserCommand), also when the
// request's parameters cannot be read; the connection then ends, since the
// request was not read to its end.
//
// With QUERY_ALL every job of the table is answered, each from the records
// the daemon keeps for it in that answer's form (ResMgrDaemon::job_records),
// encoded and kept on the first listing after the job was filed or changed;
// a job whose records depend on more than itself is encoded every time
// (JobRecordCache::standsAlone). Otherwise the filters
// of the flags word (QUERY_HOST, QUERY_USER, QUERY_CLASS, QUERY_GROUP,
// exact comparisons) or the named job and step ids choose the steps.
//
// Ownership: owns its QueryParms (QObjPtr) until do_command frees it. Gives
// up the framework's thread control for its whole run.
#pragma once

#include "UserCommand.h"

class Job;
class QueryParms;

class QueryJobs : public UserCommand {
 public:
  ~QueryJobs() override;
  void do_command() override;
  int check_job(Job* job);
  int check_step(Step* resd_step) override;
  int enableRoute(Element* e) override;
  int validateFailure() override;
  void* specificationVector() override;
  void set_thread_control() override;

  // Whether a step passes the filters set in CmdT, read under its job's
  // lock. REQUIRES: h.job is not null.
  int passes_filters(const HeldStep& h);

  QueryParms* QObjPtr = nullptr;

 private:
  void answer_all(bool schedd_query);
  void answer_selected();
};
