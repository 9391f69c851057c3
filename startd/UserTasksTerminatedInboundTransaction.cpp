/*
 * Reads a step id, acknowledges it, then sets the step's State and StateTimer together under the
 * step lock.
 */
#include "UserTasksTerminatedInboundTransaction.h"

#include <ctime>

#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

void UserTasksTerminatedInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->decode();
  string sid;
  if (!stream->route(sid) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "%s: Error routing step id from starter.\n", fn);
    status = 0;
    return;
  }
  // The answer goes out before the sender check and the table lookup, so it does not depend on
  // either; a failed send is logged but does not stop the state change.
  stream->encode();
  if (!(status = send_ack(1))) dprintfx(D_ALWAYS, "%s: Error sending acknowledgement routing.\n", fn);
  if (!senderIsDaemon("UserTasksTerminatedTx")) return;
  StartdStep* step = Startd::theStartd->Starters.getEntry(sid);
  if (!step) return;
  dprintfx(D_ALWAYS, "Notification of user tasks termination received from Starter for job step %s\n",
           sid.c_str());
  StepLockGuard stepHold(*step, fn);
  step->State = 0x4000;
  step->StateTimer = static_cast<int>(time(nullptr));
  stepHold.release();
  step->unref(fn);
}
