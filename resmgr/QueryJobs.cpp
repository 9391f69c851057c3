#include "QueryJobs.h"

#include <memory>

#include "api/common/QueryParms.h"
#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "job/JobStep.h"
#include "job/Step.h"
#include "ResMgrDaemon.h"
#include "sdo/CvStream.h"
#include "sdo/PeerVersion.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"

QueryJobs::~QueryJobs() {
  if (QObjPtr) QObjPtr->rel_ref(__PRETTY_FUNCTION__);
}

void QueryJobs::set_thread_control() {
  Thread::loseControl();
}

void* QueryJobs::specificationVector() {
  return QObjPtr ? &QObjPtr->specificationVector() : nullptr;
}

int QueryJobs::validateFailure() {
  dprintfx(D_ALWAYS, "Validation check failed for Query, returning null step\n");
  stream->encode();
  send_ending_integer();
  return status;
}

int QueryJobs::check_step(Step* resd_step) {
  if (check_host == 0) {
    CmdStepFound = 1;
    return 1;
  }
  Job* j = resd_step->job();
  if (!j) return 0;
  for (int i = 0; i < CmdHostList.size() && !CmdHostList[i].empty(); ++i) {
    if (CmdHostList[i] == j->scheddHost()) {
      CmdStepFound = 1;
      return 1;
    }
  }
  return 0;
}

int QueryJobs::check_job(Job* job) {
  Job::cursor_t c = nullptr;
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
    int ok = check_step(s);
    if (!ok) return ok;
  }
  return 1;
}

int QueryJobs::enableRoute(Element* e) {
  if (CmdT & QUERY_ALL) return 1;
  if (!e || e->sub_type() != CV_StepType) return 1;
  return step_ids_list.count(static_cast<Step*>(e)->id().c_str()) ? 1 : 0;
}

int QueryJobs::passes_filters(const HeldStep& h) {
  const char* fn = __PRETTY_FUNCTION__;
  Job* j = h.job;
  string label = string::format("Lock for Job %s", j->id().c_str());
  TracedLock g(j->jobLock(), TracedLock::READ, fn, __LINE__, label.c_str());
  bool ok = true;
  if (ok && (CmdT & QUERY_HOST)) ok = CmdHostList.find(j->scheddHost());
  if (ok && (CmdT & QUERY_USER)) {
    Credential* c = j->credential();
    ok = c && CmdUserList.find(c->userName());
  }
  if (ok && (CmdT & QUERY_CLASS)) ok = CmdClassList.find(h.step->stepVars().jobClass());
  if (ok && (CmdT & QUERY_GROUP)) ok = CmdGroupList.find(h.step->stepVars().group);
  g.release();
  return ok ? 1 : 0;
}

void QueryJobs::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_COMMAND_TRACE, "@@@ QueryJobs\n");
  bool schedd_query = (stream->routeFlag() & 0xFFFFFF) == QueryJobScheddCmd;
  if (schedd_query)
    dprintfx(D_FULLDEBUG, "Got QueryJobScheddCmd\n");
  else
    dprintfx(D_FULLDEBUG, "Got Query jobs command\n");
  QObjPtr = receive_parms();
  if (!QObjPtr) {
    // Nothing of the request can be trusted: no filter, no user. The client
    // still gets the end of its answer; the connection then ends, since the
    // rest of the request's record cannot be found.
    dprintfx(D_ALWAYS, "QueryJobs: cannot receive the query parameters from %s.\n", peer_name());
    stream->encode();
    send_ending_integer();
    return;
  }
  CmdUserList = QObjPtr->UserList;
  CmdHostList = QObjPtr->HostList;
  CmdStepList = QObjPtr->StepList;
  CmdJobList = QObjPtr->JobList;
  CmdClassList = QObjPtr->ClassList;
  CmdGroupList = QObjPtr->GroupList;
  CmdUser = QObjPtr->Name;
  CmdT = QObjPtr->Flag;
  check_host = 0;
  dprintfx(D_ALWAYS, "QueryJobs: by %s from %s: start\n", CmdUser.c_str(), peer_name());
  if (CmdT & QUERY_ALL)
    answer_all(schedd_query);
  else
    answer_selected();
  dprintfx(D_ALWAYS, "QueryJobs: by %s from %s: end\n", CmdUser.c_str(), peer_name());
  QObjPtr->rel_ref(fn);
  QObjPtr = nullptr;
}

void QueryJobs::answer_all(bool schedd_query) {
  const char* fn = __PRETTY_FUNCTION__;
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  StepRefs all = collect_all_steps();
  stream->encode();
  unsigned flag = schedd_query ? 0xC1000093u : 0xC100001Fu;
  stream->routeFlag(flag);
  TransAction* previous = set_current_route_transaction(this);
  // Every job is picked when no host is checked (check_job), so that a kept
  // record can be sent without reading the job.
  JobRecordCache* kept = d && !check_host ? &d->job_records : nullptr;
  const JobRecordCache::Form form{flag, stream->getCommonVersion(), calling_peer_version()};
  Job* last = nullptr;
  for (HeldStep& h : all) {
    if (!h.job || h.job == last) continue;
    last = h.job;
    JobRecordCache::Stamp stamp = 0;
    JobRecordCache::Records records = kept ? kept->lookup(h.job, form, &stamp) : nullptr;
    bool picked = true;
    bool encoded = records != nullptr;
    if (!records) {
      string label = string::format("Lock for Job %s", h.job->id().c_str());
      TracedLock g(h.job->jobLock(), TracedLock::READ, fn, __LINE__, label.c_str());
      picked = check_job(h.job);
      std::string fresh;
      encoded = picked && encode_job(h.job, fresh);
      bool keep = encoded && kept && JobRecordCache::standsAlone(*h.job);
      g.release();
      if (encoded) records = std::make_shared<const std::string>(std::move(fresh));
      if (keep) kept->store(h.job, form, stamp, records);
    }
    int ok = 1;
    if (picked) {
      dprintfx(D_FULLDEBUG, "QueryJobs: send job %s\n", h.job->id().c_str());
      ok = encoded && stream->route_encoded(*records);
      status = ok;
    }
    if (!ok) {
      dprintfx(D_ALWAYS, "Cannot send job %s\n", h.job->id().c_str());
      stream->routeFlag(0);
      break;
    }
  }
  set_current_route_transaction(previous);
  dprintfx(D_ALWAYS, "QueryJobs: All steps sent\n");
  send_ending_integer();
  release_refs(&all);
  stream->routeFlag(0);
}

void QueryJobs::answer_selected() {
  StepRefs answer;
  if (CmdJobList.size() == 0 && CmdStepList.size() == 0) {
    StepRefs all = collect_all_steps();
    for (HeldStep& h : all) {
      if (h.job && passes_filters(h) && check_step(h.step)) {
        answer.push_back(h);
        // The answer list keeps the collected references.
        h = HeldStep{nullptr, nullptr};
      } else {
        release(h);
      }
    }
  } else if (CmdJobList.size() != 0) {
    scan_cmdjoblist(&answer);
    if (CmdStepList.size() != 0) scan_cmdsteplist(&answer);
  } else {
    scan_cmdsteplist(&answer);
  }
  stream->encode();
  route_joblist(&answer, (CmdT & QUERY_MEDIUM) ? QueryJobMediumCmd : QueryJobsCmd);
  send_ending_integer();
  release_refs(&answer);
}
