#include "QueryJobs.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "api/common/QueryParms.h"
#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "job/JobStep.h"
#include "job/Step.h"
#include "net/Machine.h"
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

void QueryJobs::encode_ahead(const std::vector<Job*>& jobs, const std::vector<size_t>& missing,
                             const JobRecordCache::Form& form, JobRecordCache& kept,
                             const std::vector<JobRecordCache::Stamp>& stamps,
                             std::vector<JobRecordCache::Records>& ready) {
  const char* fn = __PRETTY_FUNCTION__;
  const size_t n = missing.size();
  constexpr size_t kMostThreads = 8;
  size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  size_t threads = std::min({kMostThreads, cores, n / kJobsPerEncoder});
  if (threads < 2) return;
  // The encoders write the records as this thread would: for this
  // transaction's route and its peer's version.
  Thread* self = Thread::getThread();
  Machine* peer = self ? self->remoteMachine() : nullptr;
  std::atomic<size_t> next{0};
  std::atomic<bool> any_step{false};
  auto work = [&] {
    // This runs on the transaction's own thread too, whose peer serves the
    // connection's later commands: each thread gets its own back.
    Thread* t = Thread::getThread();
    Machine* own_peer = t ? t->remoteMachine() : nullptr;
    if (t) t->remoteMachine(peer);
    TransAction* previous = set_current_route_transaction(this);
    constexpr size_t kTake = 16;
    // A thread that would write another peer version's form leaves every
    // job to the sender.
    const bool same_form = calling_peer_version() == form.peer_version;
    for (size_t first; same_form && (first = next.fetch_add(kTake, std::memory_order_relaxed)) < n;) {
      for (size_t k = first; k < std::min(n, first + kTake); ++k) {
        size_t i = missing[k];
        Job* job = jobs[i];
        string label = string::format("Lock for Job %s", job->id().c_str());
        TracedLock g(job->jobLock(), TracedLock::READ, fn, __LINE__, label.c_str());
        // What check_job does for a listing of every job: each is picked,
        // and one with a step counts as found.
        Job::cursor_t c = nullptr;
        if (job->getFirstJobStep(c)) any_step.store(true, std::memory_order_relaxed);
        std::string fresh;
        bool encoded = encode_job(job, fresh);
        bool keep = encoded && JobRecordCache::standsAlone(*job);
        g.release();
        // One that cannot be encoded is left to the sender, which fails it.
        if (!encoded) continue;
        ready[i] = std::make_shared<const std::string>(std::move(fresh));
        if (keep) kept.store(job, form, stamps[i], ready[i]);
      }
    }
    set_current_route_transaction(previous);
    if (t) t->remoteMachine(own_peer);
  };
  std::vector<std::thread> encoders;
  encoders.reserve(threads);
  for (size_t i = 1; i < threads; ++i) {
    try {
      encoders.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : encoders) t.join();
  if (any_step.load()) CmdStepFound = 1;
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
  std::vector<Job*> jobs;
  Job* last = nullptr;
  for (HeldStep& h : all) {
    if (!h.job || h.job == last) continue;
    last = h.job;
    jobs.push_back(h.job);
  }
  // The kept records, looked up as the listing begins. Many jobs without
  // (the first listing after the whole table was sent again) are encoded on
  // several threads before the first job is sent; a job changed meanwhile is
  // sent as it was when encoded, as one changed after its turn is.
  std::vector<JobRecordCache::Records> ready(jobs.size());
  std::vector<JobRecordCache::Stamp> stamps(jobs.size(), 0);
  if (kept) {
    std::vector<size_t> missing;
    for (size_t i = 0; i < jobs.size(); ++i)
      if (!(ready[i] = kept->lookup(jobs[i], form, &stamps[i]))) missing.push_back(i);
    encode_ahead(jobs, missing, form, *kept, stamps, ready);
  }
  for (size_t i = 0; i < jobs.size(); ++i) {
    Job* job = jobs[i];
    JobRecordCache::Stamp stamp = 0;
    JobRecordCache::Records records = std::move(ready[i]);
    if (!records && kept) records = kept->lookup(job, form, &stamp);
    bool picked = true;
    bool encoded = records != nullptr;
    if (!records) {
      string label = string::format("Lock for Job %s", job->id().c_str());
      TracedLock g(job->jobLock(), TracedLock::READ, fn, __LINE__, label.c_str());
      picked = check_job(job);
      std::string fresh;
      encoded = picked && encode_job(job, fresh);
      bool keep = encoded && kept && JobRecordCache::standsAlone(*job);
      g.release();
      if (encoded) records = std::make_shared<const std::string>(std::move(fresh));
      if (keep) kept->store(job, form, stamp, records);
    }
    int ok = 1;
    if (picked) {
      dprintfx(D_FULLDEBUG, "QueryJobs: send job %s\n", job->id().c_str());
      ok = encoded && stream->route_encoded(*records);
      status = ok;
    }
    if (!ok) {
      dprintfx(D_ALWAYS, "Cannot send job %s\n", job->id().c_str());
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
