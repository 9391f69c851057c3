/*
 * Counts steps by state into JobSummary objects and sends these to the client. With QUERY_ALL it
 * walks the daemon's step table under a shared lock and fills one summary; otherwise it collects
 * referenced steps, reads a grouping key from each under its job's lock, and fills one summary per
 * key. Both ways count through update_job_summary and send only after the counting is finished.
 */
#include "QueryJobQueueSummary.h"

#include <vector>

#include "api/common/JobSummary.h"
#include "api/common/QueryParms.h"
#include "job/Job.h"
#include "job/Step.h"
#include "ResMgrDaemon.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
// True only when FLAG_JOB_USER_EXITS_OK is set together with at least one of the four hold flags.
// An idle step with a hold flag but without the first one is therefore counted as waiting.
bool system_hold(unsigned f) {
  return (f & Step::FLAG_JOB_USER_EXITS_OK) && (f & (Step::FLAG_USER_HOLD | Step::FLAG_SYSTEM_HOLD |
                                                     Step::FLAG_MOVE_JOB_HOLD | Step::FLAG_MODIFY_HOLD));
}
}  // namespace

QueryJobQueueSummary::~QueryJobQueueSummary() {
  // do_command clears the pointer after giving the reference back, so this acts only when the
  // parameters were read but the command did not reach its end.
  if (QObjPtr) QObjPtr->rel_ref(__PRETTY_FUNCTION__);
}

void QueryJobQueueSummary::set_thread_control() {
  Thread::loseControl();
}

void* QueryJobQueueSummary::specificationVector() {
  // Null until the parameters have been read, and again once do_command has finished.
  return QObjPtr ? &QObjPtr->specificationVector() : nullptr;
}

void QueryJobQueueSummary::update_job_summary(JobSummary* job_summary, Step* step) {
  switch (step->state()) {
    case Step::STATE_RUNNING:
      ++job_summary->RunningCount;
      break;
    case Step::STATE_PENDING:
    case Step::STATE_STARTING:
    case Step::STATE_PREEMPT_PENDING:
    case Step::STATE_RESUME_PENDING:
      ++job_summary->PendingCount;
      break;
    case Step::STATE_IDLE:
    case Step::STATE_UNEXPANDED:
      if (system_hold(step->flags()))
        ++job_summary->HeldCount;
      else
        ++job_summary->WaitingCount;
      break;
    case Step::STATE_HOLD:
    case Step::STATE_DEFERRED:
    case Step::STATE_NOTQUEUED:
      ++job_summary->HeldCount;
      break;
    case Step::STATE_PREEMPTED:
      ++job_summary->PreemptedCount;
      break;
    // A step in a state not listed above changes no counter, so the counts can add up to less than
    // the number of steps.
    default:
      break;
  }
}

void QueryJobQueueSummary::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_COMMAND_TRACE, "@@@ QueryJobQueueSummary\n");
  dprintfx(D_FULLDEBUG, "Got Query job summary command\n");
  QObjPtr = receive_parms();
  if (!QObjPtr) {
    // As for the job query: the ending integer alone, then the connection
    // ends.
    dprintfx(D_ALWAYS, "QueryJobQueueSummary: cannot receive the query parameters from %s.\n",
             peer_name());
    stream->encode();
    send_ending_integer();
    return;
  }
  CmdUserList = QObjPtr->UserList;
  CmdClassList = QObjPtr->ClassList;
  CmdGroupList = QObjPtr->GroupList;
  CmdUser = QObjPtr->Name;
  CmdT = QObjPtr->Flag;
  if (CmdT & QUERY_ALL)
    answer_all();
  else
    answer_grouped();
  dprintfx(D_ALWAYS, "cvq: by %s from %s: end\n", CmdUser.c_str(), peer_name());
  QObjPtr->rel_ref(fn);
  QObjPtr = nullptr;
}

void QueryJobQueueSummary::answer_all() {
  const char* fn = __PRETTY_FUNCTION__;
  auto* summary = new JobSummary(string());
  // This reference is held across the walk and the send, and is given back at the end of the
  // method.
  summary->get_ref(fn);
  // The lock lasts only for this block, so the table is not held while the client is being written
  // to. Without a daemon object, nothing is counted into the summary before it is sent.
  if (ResMgrDaemon* d = ResMgrDaemon::theResMgr) {
    TracedLock g(d->global_steppath.lock, TracedLock::READ, fn, __LINE__, "steppath.lock");
    d->global_steppath.do_walk([&](Step* s) { update_job_summary(summary, s); });
  }
  stream->routeFlag(0xC10000E7u);
  stream->encode();
  Element* e = summary;
  status = stream->route(e);
  if (!status) {
    dprintfx(D_ALWAYS, "Cannot send job summary %s\n", summary->Name.c_str());
    stream->routeFlag(0);
  }
  dprintfx(D_ALWAYS, "%s: job summary sent\n", "QueryJobQueueSummary");
  send_ending_integer();
  stream->routeFlag(0);
  summary->rel_ref(fn);
}

void QueryJobQueueSummary::answer_grouped() {
  const char* fn = __PRETTY_FUNCTION__;
  // Each collected step comes with references, which release gives back at the end of its turn in
  // the loop, also for a step without a job.
  StepRefs all = collect_all_steps();
  std::vector<JobSummary*> summaries;
  for (HeldStep& h : all) {
    if (h.job) {
      string key;
      bool keyed = true;
      string label = string::format("Lock for Job %s", h.job->id().c_str());
      TracedLock g(h.job->jobLock(), TracedLock::READ, fn, __LINE__, label.c_str());
      // The order of the tests decides when several bits are set: user before class, class before
      // group.
      if (CmdT & QUERY_USER) {
        Credential* c = h.job->credential();
        // Jobs without a credential are grouped together under the empty name.
        key = c ? c->userName() : string();
      } else if (CmdT & QUERY_CLASS) {
        key = h.step->stepVars().jobClass();
      } else if (CmdT & QUERY_GROUP) {
        key = h.step->stepVars().group;
      } else {
        keyed = false;
      }
      // The key is a local string by now, so the search through the summaries needs no job lock.
      g.release();
      if (keyed) {
        JobSummary* found = nullptr;
        // For steps owned by ann, bob and ann, the third finds the first summary again: ann is
        // counted twice, bob once, and ann is sent first.
        for (JobSummary* js : summaries)
          if (!found && js->Name == key) found = js;
        if (!found) {
          found = new JobSummary(key);
          found->get_ref(fn);
          summaries.push_back(found);
        }
        update_job_summary(found, h.step);
      }
    }
    release(h);
  }
  stream->routeFlag(0xC80000E7u);
  stream->encode();
  for (JobSummary* js : summaries) {
    Element* e = js;
    // A failed send is logged and the loop goes on, because each summary still has to give back
    // its reference.
    if (!stream->route(e)) dprintfx(D_ALWAYS, "Cannot send job %s\n", js->Name.c_str());
    js->rel_ref(fn);
  }
  send_ending_integer();
  stream->routeFlag(0);
}
