/*
 * Maps the parallel mode of a job's first step to a newly allocated manager. A null from
 * choose_job_mgr means either that the job has no step or that no manager serves the mode;
 * reject_job_mgr tells the two apart, since it returns null again only for the missing step.
 */
#include "JobMgrChoice.h"

#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "MpichMgr.h"
#include "ParallelMgr.h"
#include "SerialMgr.h"
#include "util/Debug.h"

JobMgr* choose_job_mgr(Job* job) {
  Job::cursor_t c = nullptr;
  Step* s = job ? job->getFirstJobStep(c) : nullptr;
  if (!s) return nullptr;
  JobMgr* mgr = nullptr;
  switch (s->mode()) {
    case Step::SERIAL:
    case Step::RIDGELINE:
      // The reference is taken before the constructor runs, and only in branches that make a
      // manager, so the null result leaves no reference to release.
      job->get_ref(__PRETTY_FUNCTION__);
      mgr = new SerialMgr(job);
      break;
    case Step::PARALLEL:
      job->get_ref(__PRETTY_FUNCTION__);
      // The flag makes an MPICH job, not the mode: a step whose mode is Step::MPICH falls to the
      // default and gets no manager.
      if (s->getStepVars().flagIsSet(STEPVARS_FLAG_MPICHJOB)) {
        dprintfx(D_TRANSACTION | D_FULLDEBUG, "Launching MPICH job manager\n");
        mgr = new MpichMgr(job);
      } else {
        dprintfx(D_TRANSACTION | D_FULLDEBUG, "Launching PARALLEL job manager\n");
        mgr = new ParallelMgr(job);
      }
      break;
    default:
      break;
  }
  return mgr;
}

namespace {
// The name of a parallel mode (another value as its number).
string parallel_mode_name(int mode) {
  switch (mode) {
    case Step::SERIAL:
      return string("SERIAL");
    case Step::PARALLEL:
      return string("PARALLEL");
    case Step::PVM:
      return string("PVM");
    case Step::NQS:
      return string("NQS");
    case Step::RIDGELINE:
      return string("RIDGELINE");
    case Step::MPICH:
      return string("MPICH");
    default:
      return string(mode);
  }
}
}  // namespace

JobMgr* reject_job_mgr(Job* job, string& message) {
  Job::cursor_t c = nullptr;
  Step* s = job ? job->getFirstJobStep(c) : nullptr;
  if (!s) return nullptr;
  job->get_ref(__PRETTY_FUNCTION__);
  auto* mgr = new SerialMgr(job);
  // Written after the manager exists because the text begins with its comp_name; on a null return
  // message stays untouched.
  message = string::format("%s: The job step %s has parallel mode %s, which this starter cannot run.\n",
                           mgr->comp_name, s->id().c_str(), parallel_mode_name(s->mode()).c_str());
  return mgr;
}
