/*
 * Takes the port reported for an MPICH step, admits the sender through StepPeerCheck, stores the
 * port in the step record and lets KmDaemon try to pass it on, both under one hold of the step's
 * write lock.
 */
#include "MpichReadyInboundTransaction.h"

#include "KmDaemon.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "StepPeerCheck.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
constexpr char kFn[] = "virtual void MpichReadyInboundTransaction::do_command()";
constexpr char kLockLabel[] = "MpichReady::do_command";
}  // namespace

void MpichReadyInboundTransaction::do_command() {
  stream->decode();
  if (!stream->route(sid)) {
    dprintfx(D_ALWAYS, "MPICH_READY: Cannot receive step id.\n");
    status = 0;
    return;
  }
  if (!stream->route(master_port) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "MPICH_READY: Cannot receive master port.\n");
    status = 0;
    return;
  }
  dprintfx(D_TRANSACTION | D_FULLDEBUG, "MPICH_READY: Received port %d for step %s.\n", master_port,
           sid.c_str());
  KmDaemon* d = KmDaemon::theKmDaemon;
  ScheddStep* ss = StepPeerCheck::findAdmitted(sid, kFn, machine, peerIdentity(), "MPICH_READY", "report");
  if (!ss || !ss->step) {
    dprintfx(D_ALWAYS, "MPICH_READY: Invalid step %s.\n", sid.c_str());
    // A non-null result carries a step reference even when its step is missing, so this exit gives
    // it back too.
    if (ss) ss->rel_stepRef(kFn);
    return;
  }
  StepLockGuard stepHold(ss, TracedLock::WRITE, kLockLabel);
  ss->master_port = master_port;
  d->tryToSendMasterPort(ss);
  // Released by hand because the guard's destructor runs at scope end, after the reference is
  // given back, when the record might already be gone.
  stepHold.release();
  ss->rel_stepRef(kFn);
}
