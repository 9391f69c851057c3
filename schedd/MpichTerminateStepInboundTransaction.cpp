/*
 * Ends an MPICH step at the request of its master starter: once the step id and error text are
 * read and the sender is admitted, the text goes into the step's messages and KmDaemon removes the
 * step, all under one write lock.
 */
#include "MpichTerminateStepInboundTransaction.h"

#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "StepPeerCheck.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
constexpr char kFn[] = "virtual void MpichTerminateStepInboundTransaction::do_command()";
constexpr char kLockLabel[] = "MpichTerm::do_command";
}  // namespace

void MpichTerminateStepInboundTransaction::do_command() {
  stream->decode();
  if (!stream->route(sid)) {
    dprintfx(D_ALWAYS, "MPICH_TERMINATE: Cannot receive step id.\n");
    status = 0;
    return;
  }
  if (!stream->route(error_msg) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "MPICH_TERMINATE: Cannot receive Error Msg.\n");
    status = 0;
    return;
  }
  dprintfx(D_TRANSACTION | D_FULLDEBUG, "%s: Received MPICH terminate message %s\n", sid.c_str(),
           error_msg.c_str());
  KmDaemon* d = KmDaemon::theKmDaemon;
  ScheddStep* ss =
      StepPeerCheck::findAdmitted(sid, kFn, machine, peerIdentity(), "MPICH_TERMINATE", "request");
  if (!ss || !ss->step) {
    dprintfx(D_ALWAYS, "MPICH_TERMINATE: Invalid step %s.\n", sid.c_str());
    if (ss) ss->rel_stepRef(kFn);
    return;
  }
  StepLockGuard stepHold(ss, TracedLock::WRITE, kLockLabel);
  // Recorded before the removal, so the reason is already with the step when removeStep works on
  // it.
  ss->step->messages(error_msg);
  d->removeStep(ss, nullptr);
  // The lock has to go before the reference that keeps its record alive.
  stepHold.release();
  ss->rel_stepRef(kFn);
}
