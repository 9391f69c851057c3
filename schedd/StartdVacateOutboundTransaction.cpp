/*
 * Sends one step id to an execution daemon and turns a refusal into a change of the step.
 * do_command makes a single attempt and leaves its outcome in status; reInit then chooses between
 * another attempt and giving up, which forces the machine idle. Of the answers, only -1 touches
 * the step, under its write lock and only if claimOutcome agrees.
 */
#include "StartdVacateOutboundTransaction.h"

#include <cerrno>

#include "fwork/AllCommands.h"
#include "job/Status.h"
#include "KmDaemon.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

StartdVacateOutboundTransaction::StartdVacateOutboundTransaction(ScheddStep* step, int i, KmDaemon& d,
                                                                 Requeue requeue)
    : OutboundStepTransAction(VacateJobCmd, SockStream, step, requeue, i), index(i), daemon(d) {
  retry_max = 3;
}

void StartdVacateOutboundTransaction::do_command() {
  dprintfx(D_TRANSACTION, "VACATE_FRGN_JOB: Step %s enqueued to Startd on %s.\n", stepId(), machineName());
  string id(stepId());
  status = stream->route(id);
  if (status) status = stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "VACATE_FRGN_JOB: Step %s cannot send id to %s. errno = %d.\n", stepId(), machineName(),
             errno);
    return;
  }
  // The value -2 stands for no answer: if ack still holds it after receive_ack, the attempt counts
  // as failed even when status is nonzero.
  int ack = -2;
  status = receive_ack(ack);
  if (!status || ack == -2) {
    dprintfx(D_ALWAYS, "VACATE_FRGN_JOB: Step %s cannot receive ack from machine %s. Will requeue.\n", stepId(),
             machineName());
    status = 0;
    return;
  }
  if (ack != -1 || !ss) return;
  const char* fn = "virtual void StartdVacateOutboundTransaction::do_command()";
  StepLockGuard stepHold(ss, TracedLock::WRITE, fn);
  // Purged while its answer was on the way: the purge has already said
  // what the machine counts as.
  if (claimOutcome()) {
    ss->requeueStep(index, Status::STATE_VACATED);
    daemon.rejectStep(ss, index);
  }
  stepHold.release();
}

int StartdVacateOutboundTransaction::reInit(int) {
  if (withdrawn()) return DEQUEUE;
  // The count moves only for DO_NOT_REQUEUE orders, because && stops early for others. Counting
  // from 0 with retry_max 3, calls one to three return RETRY and the fourth, reaching 4, gives up.
  if (requeue_flag == DO_NOT_REQUEUE && ++retry_count > retry_max) {
    dprintfx(D_ALWAYS, "VACATE_FRGN_JOB: Step %s cannot contact Startd on %s. Purging vacate request.\n", stepId(),
             machineName());
    if (ss) {
      // forceIdle reads the machine list; its thread takes the write lock.
      StepLockGuard stepHold(ss, TracedLock::READ, "virtual int StartdVacateOutboundTransaction::reInit(int)");
      daemon.forceIdle(ss, index);
      stepHold.release();
    }
    return DEQUEUE;
  }
  dprintfx(D_TRANSACTION, "VACATE_FRGN_JOB: Step %s retrying vacate request to %s.\n", stepId(), machineName());
  return RETRY;
}

void StartdVacateOutboundTransaction::cancel_requeue() {
  dprintfx(D_TRANSACTION, "VACATE_FRGN_JOB: Calling purgeIdle for step %s.\n", stepId());
  if (ss) daemon.purgeIdle(ss, index);
}
