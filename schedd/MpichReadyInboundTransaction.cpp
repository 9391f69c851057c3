#include "schedd/MpichReadyInboundTransaction.h"

#include "schedd/KmDaemon.h"
#include "schedd/ScheddStep.h"
#include "schedd/StepPeerCheck.h"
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
  ScheddStep* ss = d ? d->findStep(sid, kFn) : nullptr;
  if (ss && !StepPeerCheck::admits(peerIdentity(), ss)) {
    dprintfx(D_ALWAYS, "MPICH_READY: %s is not a daemon of a machine of step %s; the report is refused.\n",
             StepPeerCheck::peerName(machine, peerIdentity()), sid.c_str());
    ss->rel_stepRef(kFn);
    ss = nullptr;
  }
  if (!ss || !ss->step) {
    dprintfx(D_ALWAYS, "MPICH_READY: Invalid step %s.\n", sid.c_str());
    if (ss) ss->rel_stepRef(kFn);
    return;
  }
  ss->Lock(kLockLabel);
  ss->master_port = master_port;
  d->tryToSendMasterPort(ss);
  ss->UnLock(kLockLabel);
  ss->rel_stepRef(kFn);
}
