/*
 * Turns the daemon's preempt order into a mark on the running step: the adapter flag is read and
 * stored first, then the status manager is told, so the flag is already in place when stepPreempt
 * runs.
 */
#include "PreemptInboundTransaction.h"

#include "JobMgr.h"
#include "Starter.h"
#include "StarterStep.h"
#include "StatusMgr.h"
#include "util/Debug.h"

void PreemptInboundTransaction::do_command() {
  Starter* st = Starter::theStarter;
  dprintfx(D_TRANSACTION, "%s Received PREEMPT JOB command.\n", Starter::step_id);
  dprintfx(D_COMMAND_TRACE, "@@@ JobPreempt stepid %s\n", st ? st->step_id_arg.c_str() : "");
  stream->decode();
  int adapter_preemptable = 0;
  if (!stream->route(adapter_preemptable) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "PREEMPT: Step %s cannot receive adapter_preemptable from Schedd.\n",
             Starter::step_id);
    status = 0;
    return;
  }
  JobMgr* m = st ? st->job_mgr : nullptr;
  // Ignoring the order leaves status untouched, unlike an unreadable request, which sets it to 0.
  if (!m || !m->statusMgr()) {
    dprintfx(D_ALWAYS, "%s No job manager: the preempt order is ignored.\n", Starter::step_id);
    return;
  }
  if (auto* s = dynamic_cast<StarterStep*>(m->step())) s->adapter_preemptable = adapter_preemptable != 0;
  m->statusMgr()->stepPreempt();
}
