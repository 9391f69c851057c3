/*
 * Reads a step id and a time from one record, then sets that time on the step and invalidates its
 * job's record. The whole request is read before the table is searched, so a broken one changes
 * nothing.
 */
#include "JobEligibleInboundTransaction.h"

#include "job/Step.h"
#include "ResMgrDaemon.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"

void JobEligibleInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void JobEligibleInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->decode();
  string step_id;
  if (!stream->route(step_id)) {
    dprintfx(D_ALWAYS, "JOB ELIGIBILITY: Cannot receive stepid from schedd.\n");
    status = 0;
    return;
  }
  int when = 0;
  if (!stream->route(when) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "JOB ELIGIBILITY: Step %s cannot receive eligibility time from schedd.\n", step_id.c_str());
    status = 0;
    return;
  }
  dprintfx(D_FULLDEBUG, "JOB ELIGIBILITY: Step %s new eligibility time %d.\n", step_id.c_str(), when);
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!d) return;
  // A step that is found carries a reference, given back at the end once its lock is released.
  Step* s = d->global_steppath.find(step_id);
  if (!s) {
    dprintfx(D_ALWAYS, "%s: Step %s not found\n", fn, step_id.c_str());
    return;
  }
  string label = string::format("Lock for Step %s", step_id.c_str());
  TracedLock g(s->contextLockSemaphore(), TracedLock::WRITE, fn, __LINE__, label.c_str());
  s->eligibilityTime(static_cast<time_t>(when));
  // Done under the same write lock as the change, so the next holder of the step's lock finds both
  // done.
  d->job_records.invalidate(s->job());
  g.release();
  s->rel_ref(fn);
}
