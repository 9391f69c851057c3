#include "InitiateExecOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "KmDaemon.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

InitiateExecOutboundTransaction::InitiateExecOutboundTransaction(ScheddStep* step, int i, KmDaemon& d)
    : OutboundStepTransAction(InitiateExecCmd, SockStream, step, REQUEUE, i), index(i), daemon(d) {}

void InitiateExecOutboundTransaction::do_command() {
  dprintfx(D_TRANSACTION, "EXEC_START: Step %s transmitting to Startd.\n", stepId());
  string id(stepId());
  status = stream->route(id);
  if (status) status = stream->endofrecord(1);
  // The answer is read whatever the sends gave: a peer that took the
  // request answers it.
  int ack = 0;
  status = receive_ack(ack);
  if (!status || ack >= 0 || !ss) return;
  dprintfx(D_ALWAYS, "EXEC_START: Step %s Startd unable to process exec start on %s. Vacating job step.\n",
           stepId(), machineName());
  const char* fn = "virtual void InitiateExecOutboundTransaction::do_command()";
  StepLockGuard stepHold(ss, TracedLock::WRITE, fn);
  // Purged while its answer was on the way: the purge has already said
  // what the machine counts as.
  if (claimOutcome()) daemon.vacateStep(ss, nullptr);
  stepHold.release();
}

void InitiateExecOutboundTransaction::cancel_requeue() {
  dprintfx(D_ALWAYS, "EXEC_START: Rejecting job step %s.\n", stepId());
  if (ss) daemon.purgeReject(ss, index);
}
