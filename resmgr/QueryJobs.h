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
// A listing of every job that finds many jobs without kept records (the
// first one after a scheduling daemon sent its whole table) encodes them on
// several threads before it sends the first; they take each job's lock
// shared as the sender does, read the request only, and have ended before
// anything is sent.
//
// Ownership: owns its QueryParms (QObjPtr) until do_command frees it. Gives
// up the framework's thread control for its whole run.
#pragma once

#include <cstddef>
#include <vector>

#include "JobRecordCache.h"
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

  // Each encoding thread is given at least this many jobs of a listing.
  static constexpr size_t kJobsPerEncoder = 256;

 private:
  void answer_all(bool schedd_query);
  // Encodes the jobs[i] of each i in missing (none of them with records
  // kept in form f when looked up, which gave stamps[i]) into ready[i], and
  // keeps them as answer_all would; on several threads, and only when there
  // are jobs enough for two at least. A job left null is the sender's.
  void encode_ahead(const std::vector<Job*>& jobs, const std::vector<size_t>& missing,
                    const JobRecordCache::Form& form, JobRecordCache& kept,
                    const std::vector<JobRecordCache::Stamp>& stamps, std::vector<JobRecordCache::Records>& ready);
  void answer_selected();
};
