// A batch job whose delegated credentials did not arrive goes on user hold.
#include <ctime>

#include "config/CvCluster.h"
#include "fwork/LocalMailer.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "JobSpoolWriter.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "util/Debug.h"

namespace {
const char* kHoldFn = "void KmDaemon::putJobOnUserHold(Job*, ScheddStep*)";

// The step held and filed again under its new flags. REQUIRES the step lock.
void hold_step(KmDaemon& d, ScheddStep* ss, time_t now) REQUIRES(ss) {
  KmStep* step = ss->step;
  if (!step) return;
  d.dequeueStep(ss);
  step->flags(step->flags() | Step::FLAG_USER_HOLD);
  step->stepVars().hold(StepVars::USER_HOLD);
  step->_hold_time = now;
  d.enqueueStep(ss);
}
}  // namespace

void KmDaemon::putJobOnUserHold(Job* job, ScheddStep* first) {
  const string text = string::format(
      "%s: Error occured obtaining delegated DCE credentials for job %s[%s]. Job will be placed on User Hold.\n",
      kHoldFn, job->id().c_str(), job->name().c_str());
  dprintfx(D_ALWAYS, "%s", text.c_str());
  time_t now = time(nullptr);
  Job::cursor_t c = nullptr;
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
    if (first && static_cast<Step*>(first->step) == s) {
      hold_step(*this, first, now);
      continue;
    }
    ScheddStep* ss = findStep(s->id(), kHoldFn);
    if (!ss) continue;
    StepLockGuard stepHold(ss, TracedLock::WRITE, kHoldFn);
    hold_step(*this, ss, now);
    stepHold.release();
    ss->rel_stepRef(kHoldFn);
  }
  // Writing the job reads every step under its lock, which this thread
  // holds for the first: the spool writer writes it once the lock is back
  // (the arrival stores it itself too, before it ends the conversation).
  spool_writer->post(job);

  // The administrators hear of the first such job only.
  string to;
  if (delegated_dce_cred_failure.fetch_add(1) == 0) {
    if (CvCluster* cl = CvConfig::this_cluster) {
      Vector<string> admins = cl->get_administrator_list();
      for (int i = 0; i < admins.size(); ++i) {
        to += admins[i];
        to += " ";
      }
    }
  }
  Credential* cred = job->credential();
  if (cred) to += cred->userName();
  if (CvCluster* cl = CvConfig::this_cluster)
    LocalMailer::configure(cl->get_string(CV_VarMailProgram).c_str(), cl->get_string(CV_VarMailSpool).c_str());
  // The mailer hands each recipient to the mail program as an argument of
  // its own after the program's "--", never to a shell, and refuses one
  // that could be read as an option.
  LocalMailer mailer;
  mailer.initialize(to, string(), string());
  mailer.append_line("%s: Error occured obtaining delegated DCE credentials for job %s[%s]. Job will be placed on User Hold.\n",
                     myName(), job->id().c_str(), job->name().c_str());
  mailer.send();
}
