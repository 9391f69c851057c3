// The submitting program's request to complete a whole job.
#include <vector>

#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "job/Step.h"
#include "CompleteJobOutboundTransaction.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddJob.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "util/Debug.h"
#include "util/TimeText.h"

namespace {
constexpr char kFn[] = "int KmDaemon::completeJobCommand(string&, time_t)";

bool has_ended(int state) {
  return state == Step::STATE_REMOVE_PENDING || state == Step::STATE_COMPLETED ||
         state == Step::STATE_REMOVED || state == Step::STATE_NOTRUN;
}
}  // namespace

int KmDaemon::completeJobCommand(string& jobid, time_t q_date) {
  ScheddJob* sj = findJob(jobid);
  if (!sj) {
    dprintfx(D_ALWAYS, "CompleteJobCmd: Cannot find ScheddJob for job %s.\n", jobid.c_str());
    return -1;
  }
  if (sj->receivedComplete) {
    dprintfx(D_FULLDEBUG, "CompleteJobCmd: Job %s is in the process of being completed.\n", jobid.c_str());
    sj->rel_jobRef(kFn);
    return -1;
  }
  Job* job = sj->_job;
  if (!job) {
    dprintfx(D_ALWAYS, "CompleteJobCmd: Cannot locate job with id=%s.\n", jobid.c_str());
    sj->rel_jobRef(kFn);
    return -1;
  }
  if (q_date != 0 && q_date != job->queueDate()) {
    dprintfx(D_ALWAYS, "CompleteJobCmd: found wrong job with id=%s submission time %s.\n", jobid.c_str(),
             NLS_Time_r(job->queueDate()).c_str());
    sj->rel_jobRef(kFn);
    return -1;
  }
  dprintfx(D_FULLDEBUG, "CompleteJobCmd: found job with id=%s submission time %s.\n", jobid.c_str(),
           NLS_Time_r(job->queueDate()).c_str());
  sj->receivedComplete = 1;
  // The job is ending: its submitting program is no longer watched (the
  // heartbeat's own completion runs on a thread of its own, so this never
  // waits for the beat that called it).
  sj->stopHeartbeat();
  bool interactive = job->stepType() == Job::INTERACTIVE;
  int rc = 0;
  std::vector<string> ids;
  Job::cursor_t c = nullptr;
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) ids.push_back(s->id());
  for (string& id : ids) {
    ScheddStep* ss = findStep(id, kFn);
    if (!ss || !ss->step) {
      dprintfx(D_ALWAYS, "CompleteJobCmd: Cannot find ScheddStep for step %s.\n", id.c_str());
      if (ss) ss->rel_stepRef(kFn);
      rc = -1;
      break;
    }
    KmStep* step = ss->step;
    bool job_ended = false;
    StepLockGuard stepHold(ss, TracedLock::WRITE, kFn);
    int state = step->state();
    if (has_ended(state)) {
      // A batch job's ended steps were counted when they ended; counting
      // them again would end the job before its live steps.
      if (interactive) {
        if (state == Step::STATE_REMOVE_PENDING || state == Step::STATE_COMPLETED ||
            state == Step::STATE_NOTRUN) {
          removeStep(ss, nullptr);
        } else {
          // Removed before the request came, so not counted then.
          job_ended = ss->schedd_job && ss->schedd_job->incrementCompletedCount() == 0;
        }
      }
    } else {
      requeueStep(ss, Step::STATE_COMPLETE_PENDING);
      dprintfx(D_ALWAYS, "CompleteJobCmd: Sending step %s to %d machines.\n", id.c_str(),
               step->machineCount());
      if (step->machineCount() == 0) {
        completeStep(ss, Step::STATE_REMOVED);
      } else {
        // One order per machine, each straight to its execution daemon; a
        // daemon that no longer knows the step answers so, and the machine
        // is then taken as removed.
        for (int i = 0; i < ss->machineListCount(); ++i) {
          CvMachine* m = ss->machine_list[i];
          auto* t = m ? new CompleteJobOutboundTransaction(*this, ss, i) : nullptr;
          if (t) t->get_ref(kFn);
          if (t && queueToStartd(m, t))
            dprintfx(D_TRANSACTION, "CompleteJobCmd: Sending CompleteJobCmd to %s.\n", m->name());
          else
            dprintfx(D_ALWAYS, "CompleteJobCmd: Unable to queue CompleteJobCmd to %s.\n",
                     m ? m->name() : string::format("machine %d", i).c_str());
          if (t) t->rel_ref(kFn);
        }
      }
    }
    stepHold.release();
    ss->rel_stepRef(kFn);
    if (job_ended) {
      // The history is appended under each step's lock, which is free now.
      clearSpoolDirectory(job, 1);
      terminateJob(job, 1, 0);
      break;
    }
  }
  sj->rel_jobRef(kFn);
  return rc;
}
