/*
 * Tells a machine's Startd to complete a step and falls back to removing the step there by force.
 * That fallback is reached in two ways: from do_command when the Startd answers 0, and from reInit
 * when the tries are used up. In both the step lock is held shared around forceRemoveByMachine.
 */
#include "CompleteJobOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "KmDaemon.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

CompleteJobOutboundTransaction::CompleteJobOutboundTransaction(KmDaemon& d, ScheddStep* step, int i)
    : OutboundStepTransAction(CompleteJobCmd, SockStream, step, REQUEUE, i), daemon(d), index(i) {
  retry_max = 5;
}

void CompleteJobOutboundTransaction::do_command() {
  dprintfx(D_TRANSACTION, "COMPLETE_JOB: Step %s transmitting step id to Startd at %s.\n", stepId(),
           machineName());
  string id(stepId());
  status = stream->route(id);
  if (status) status = stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "COMPLETE_JOB: Step %s cannot send step id to Startd %s.\n", stepId(), machineName());
    return;
  }
  int ack = -1;
  status = receive_ack(ack);
  if (!status) {
    dprintfx(D_ALWAYS, "COMPLETE_JOB: Step %s cannot receive ack from Startd at %s.\n", stepId(), machineName());
    return;
  }
  // Any answer but 0 ends the order here; the step and the machine may also be gone, and then
  // there is nothing to remove.
  if (ack != 0 || !ss || !machine()) return;
  dprintfx(D_ALWAYS, "COMPLETE_JOB: Startd cannot find step %s on %s. Calling forceRemoveByMachine.\n", stepId(),
           machineName());
  // The check of the machine's status is made under the step lock; the
  // removal itself runs on a thread that takes the write lock.
  StepLockGuard stepHold(ss, TracedLock::READ, "virtual void CompleteJobOutboundTransaction::do_command()");
  daemon.forceRemoveByMachine(ss, machine());
  stepHold.release();
}

// Ignores its argument and counts in retry_count: failures 1 to 5 return RETRY, and the sixth
// makes 6 <= 5 false, so it logs 6 tries and gives up. A withdrawn order leaves before it is
// counted.
int CompleteJobOutboundTransaction::reInit(int) {
  if (withdrawn()) return DEQUEUE;
  if (++retry_count <= retry_max) return RETRY;
  dprintfx(D_ALWAYS, "COMPLETE_JOB: Step %s tried to send to Startd on %s %d times. Giving up.\n", stepId(),
           machineName(), retry_count);
  dprintfx(D_ALWAYS, "COMPLETE_JOB: Removing job step.\n");
  if (ss && machine()) {
    StepLockGuard stepHold(ss, TracedLock::READ, "virtual int CompleteJobOutboundTransaction::reInit(int)");
    daemon.forceRemoveByMachine(ss, machine());
    stepHold.release();
  }
  return DEQUEUE;
}
