/*
 * Takes one update off the connection, looks its step up in the starter table and lets the update
 * apply itself to the step. The step lock ends with the inner block, so the answer is sent without
 * it and a slow peer does not hold up the step.
 */
#include "StartdCkptUpdateInboundTransaction.h"

#include "InboundStartd.h"
#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "util/Ref.h"

void StartdCkptUpdateInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_COMMAND_TRACE, "@@@ CkptUpdate\n");
  if (!startd_sender_is_daemon(peerIdentity(), "CkptUpdate")) {
    status = 0;
    return;
  }
  Ref<CkptUpdateData> update(new CkptUpdateData, fn);
  if (receiveData(update.get()) != 0) {
    dprintfx(D_ALWAYS, "%s: Cannot receive the checkpoint update.\n", fn);
    status = 0;
    return;
  }
  Startd* d = Startd::theStartd;
  StartdStep* step = d ? d->Starters.getEntry(update->StepId) : nullptr;
  if (!step) {
    dprintfx(D_ALWAYS, "%s: Step %s is not on this node; the %s update is dropped.\n", fn,
             update->StepId.c_str(), update->eventName());
    return;
  }
  {
    StepLockGuard stepHold(*step, fn);
    update->processData(step);
  }
  if (update->Event == CkptUpdateData::CKPT_REQUEST) {
    dprintfx(D_ALWAYS, "%s Sending response (%d) for checkpoint request.\n", update->StepId.c_str(),
             update->requestAnswer);
    status = send_ack(update->requestAnswer);
  }
  // Gives back the reference that came with the look-up; the returns above leave before there is
  // one to give back.
  step->unref(fn);
}
