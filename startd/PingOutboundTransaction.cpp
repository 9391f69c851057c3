#include "PingOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "thread/LockTrace.h"
#include "thread/Semaphore.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

PingOutboundTransaction::PingOutboundTransaction(StartdStep* s, Semaphore& sync)
    : StartdOutboundTransaction(PingCmd, SockStream, s), synchronize(sync) {}

PingOutboundTransaction::~PingOutboundTransaction() { synchronize.v(); }

void PingOutboundTransaction::do_command() {
  stream->encode();
  if (!(status = stream->endofrecord(1))) return;
  stream->decode();
  int answer = -1;
  if (!(status = receive_ack(answer))) return;
  dprintfx(D_FULLDEBUG, "%s: The starter of step %s answered the ping.\n", __PRETTY_FUNCTION__,
           step->id().c_str());
  Startd* d = Startd::theStartd;
  // A ping answered while the daemon shuts down reports nothing.
  ShutdownGuard shutdownHold(*d, TracedLock::READ, __PRETTY_FUNCTION__);
  bool stopping = d->shutting_down != 0;
  if (!stopping) step->countActiveStarter();
  shutdownHold.release();
  if (stopping) return;
  passStatusOn(step);
}

int PingOutboundTransaction::reInit(int) {
  dprintfx(D_ALWAYS, "%s: The starter of step %s does not answer the ping.\n", __PRETTY_FUNCTION__,
           step->id().c_str());
  noAnswer(step);
  return DEQUEUE;
}

void PingOutboundTransaction::passStatusOn(StartdStep* s) {
  const char* fn = __PRETTY_FUNCTION__;
  // A step whose roll-up was collecting asks the nodes below to report
  // again. This node's own status joins the cycle their reports open, and
  // completes it: a cycle without it would only go when the wait ends, and
  // a step that ended here leaves the table with its own report alone.
  {
    ChildrenStatusGuard childrenHold(*s, fn);
    if (s->reCollectHierStatus()) s->_send_status_hier = 1;
  }
  StatusLockGuard statusHold(*s, fn);
  s->processStatus();
}

void PingOutboundTransaction::noAnswer(StartdStep* s) {
  const char* fn = __PRETTY_FUNCTION__;
  if (s->hasEnded()) {
    passStatusOn(s);
    return;
  }
  if (s->Flags & 0x4000) return;
  Startd* d = Startd::theStartd;
  bool unrecovered = false;
  ShutdownGuard shutdownHold(*d, TracedLock::READ, fn);
  if (!d->shutting_down) {
    StepLockGuard stepHold(*s, fn);
    s->recover_starter();
    // No recovery starter was spawned: no reaper will ever report the
    // step, so it is ended here as one that cannot be reached.
    unrecovered = s->StarterPid <= 0;
  }
  shutdownHold.release();
  if (unrecovered) s->failedRecovery();
}
