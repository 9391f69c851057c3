/*
 * Carries out a terminate request on one step and parses the id such a request names.
 * terminate_step() holds the step's write lock from the cancel message to the end of the switch,
 * so message, hold flags and the start of the work are one change to other lock holders. It then
 * starts a remove or vacate thread, sends a signal, or, for a checkpoint under way, queues an
 * abort order.
 */
#include "StepTermination.h"

#include <cctype>
#include <cstring>
#include <ctime>

#include "api/common/CkptOrderOutboundTransaction.h"
#include "api/common/CkptParms.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "JobStatusOutboundTransaction.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "util/Debug.h"

namespace {
// The abort order of a checkpoint under way, to the step's first machine;
// the removal waits for the checkpoint's end. REQUIRES the step lock.
void queue_checkpoint_abort(KmDaemon& d, ScheddStep* ss, const char* label) {
  CvMachine* m = ss->machineListCount() > 0 ? ss->machine_list[0] : nullptr;
  auto* parms = new CkptParms(CMD_FROM_SCHEDD);
  // The references under label keep parms and t alive through the queueing and logging, until the
  // two releases below.
  parms->get_ref(label);
  parms->StepId = ss->ssid;
  parms->CkptType = CkptParms::CKPT_ABORT;
  auto* t = new CkptOrderOutboundTransaction(parms);
  t->origin(CV_XactSchedd);
  t->destination(CV_XactStartd);
  t->get_ref(label);
  if (m && d.queueToStartd(m, t))
    dprintfx(D_TRANSACTION, "%s Queuing checkpoint abort order to Startd on machine %s.\n", label, m->name());
  else
    dprintfx(D_ALWAYS, "%s Cannot queue checkpoint abort order for step %s.\n", label, ss->ssid.c_str());
  t->rel_ref(label);
  parms->rel_ref(label);
  ss->step->remove_pending = true;
}

bool all_digits(const char* b, const char* e) {
  // An empty part is no number, so an id such as "host." is refused.
  if (b == e) return false;
  for (const char* c = b; c < e; ++c)
    if (!isdigit(static_cast<unsigned char>(*c))) return false;
  return true;
}
}  // namespace

// Looks at the last two dotted parts: "host.12.3" gives step true, "host.12" gives false, since
// the scan back stops at the start of the id without a dot. "10.1.2.3.7" also gives true, though
// it may be job 7 of host 10.1.2.3. When the result is false, step is left unwritten.
bool parse_proc_id(const string& id, bool& step) {
  const char* s = id.c_str();
  const char* end = s + strlen(s);
  const char* last = strrchr(s, '.');
  if (!last || last == s || !all_digits(last + 1, end)) return false;
  const char* before = last - 1;
  while (before > s && *before != '.') --before;
  step = *before == '.' && before > s && all_digits(before + 1, last);
  return true;
}

void assume_step_removed(KmDaemon& d, const string& step_id, const char* ref_label) {
  dprintfx(D_TRANSACTION, "TERMINATE_STEP: Assuming step %s already removed.\n", step_id.c_str());
  auto* t = new JobStatusOutboundTransaction(step_id, JobRemovedCmd);
  t->get_ref(ref_label);
  d.cmNotices().queueJobUpdate(t);
  t->rel_ref(ref_label);
}

void terminate_step(KmDaemon& d, ScheddStep* ss, const string& user, int type, int* sig, const char* label) {
  if (!ss || !ss->step) return;
  StepLockGuard stepHold(ss, TracedLock::WRITE, label);
  KmStep* step = ss->step;
  Job* job = step->job();
  bool interactive = job && job->stepType() == Job::INTERACTIVE;
  if (interactive) {
    char when[64] = "";
    time_t now = time(nullptr);
    ctime_r(&now, when);
    // ctime_r ends its text with a newline, so the format needs none of its own.
    step->messages(dprintfToBuf(D_CATALOG, 21, 47, "The job step was cancelled by %s at: %s", user.c_str(), when));
  } else if (user.length() > 0) {
    step->messages(user);
  } else {
    dprintfx(D_TRANSACTION, "TERMINATE_STEP: No user name stored for terminated step %s.\n", step->id().c_str());
  }
  // Holds and signals on an interactive step become a removal too, not just a vacate; sig is still
  // handed on.
  if (interactive && type != TERMINATE_BY_REMOVE) {
    dprintfx(D_ALWAYS, "Interactive step %s can not be vacated, the step will be removed.\n", step->id().c_str());
    type = TERMINATE_BY_REMOVE;
  }
  switch (type) {
    case TERMINATE_BY_REMOVE:
      // Both conditions must hold for the abort order; in every other case the removal starts at
      // once.
      if (step->getStepVars().flagIsSet(STEPVARS_FLAG_HALCYON_JOB) && step->_checkpointing == 1)
        queue_checkpoint_abort(d, ss, label);
      else
        d.startJobRemoveThread(ss, sig);
      break;
    case TERMINATE_BY_VACATE:
      d.startVacateStepThread(ss, sig);
      break;
    case TERMINATE_BY_USER_HOLD:
      step->setUserHold(1);
      // The hold goes without the request's signal; only remove, vacate and signal pass sig on.
      d.startVacateStepThread(ss, nullptr);
      break;
    case TERMINATE_BY_SYSTEM_HOLD:
      step->setFlag(Step::FLAG_SYSTEM_HOLD);
      step->_last_hold_time = time(nullptr);
      d.startVacateStepThread(ss, nullptr);
      break;
    case TERMINATE_BY_SIGNAL:
      if (sig) d.sendCommands(ss, step, SignalJobCmd, sig);
      break;
    default:
      break;
  }
  // A worker that enters StepWorkerThread::run for this step waits for its write lock until here.
  stepHold.release();
}
