/*
 * Changes the wall clock limits of a running step on order of a cluster daemon. The sender is
 * checked in commandFilter(), and do_command() has no check of its own. All values are read before
 * the step is looked up, so a request cut short changes nothing.
 */
#include "ExtendWallClockLimitsInboundTransaction.h"

#include <cstdint>

#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"

int ExtendWallClockLimitsInboundTransaction::commandFilter() {
  // The base class's refusal goes first and keeps its own code; the sender is checked only if the
  // base lets the command through.
  if (int rc = InboundStartd::commandFilter()) return rc;
  return senderIsDaemon("ExtendWallClockLimits") ? 0 : 1;
}

void ExtendWallClockLimitsInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->decode();
  if (!stream->route(step_id)) {
    dprintfx(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Cannot read step_id\n");
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ ExtendWallClockLimits stepid %s\n", step_id.c_str());
  int64_t inc_sec = 0;
  int inc_hard = 0, inc_soft = 0;
  const char* failure = nullptr;
  // The reads must keep the wire order: a 64-bit inc_sec, then the ints inc_hard and inc_soft. The
  // chain stops at the first failed read, so the message names the field that was missing.
  if (!stream->route(inc_sec))
    failure = "EXTEND_WALLCLOCK_LIMIT: Cannot read inc_sec\n";
  else if (!stream->route(inc_hard))
    failure = "EXTEND_WALLCLOCK_LIMIT: Cannot read inc_hard\n";
  else if (!stream->route(inc_soft) || !stream->skiprecord())
    failure = "EXTEND_WALLCLOCK_LIMIT: Cannot read inc_soft\n";
  if (failure) {
    dprintfx(D_ALWAYS, "%s", failure);
    status = 0;
    return;
  }
  StartdStep* step = Startd::theStartd->Starters.getEntry(step_id);
  if (!step) {
    dprintfx(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Unable to locate job data for step %s.\n", step_id.c_str());
    // An unknown step is only logged: the request itself was read in full, so status is not set to
    // 0.
    return;
  }
  dprintfx(D_TRANSACTION, "EXTEND_WALLCLOCK_LIMIT: received modify order for %s\n", step_id.c_str());
  step->adjustWallClock(inc_sec, inc_hard, inc_soft);
  // Gives back the reference that came with getEntry(); step must not be used after this.
  step->unref(fn);
}
