/*
 * Each report is decoded, matched to a step its sender belongs to, and counted under the step's
 * write lock. The count lives in the step, so reports arriving on different threads share it. The
 * report that completes the count sends the release.
 */
#include "BarrierInboundTransaction.h"

#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "StepPeerCheck.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "util/String.h"

namespace {
constexpr char kFn[] = "virtual void BarrierInboundTransaction::do_command()";
}  // namespace

// A count below 0 means no cycle is running. With 3 machines the reports leave 2, then 1, then 0,
// which is reset to -1 and returns true; with 1 machine the first report opens the barrier.
bool BarrierInboundTransaction::countReport(KmStep* step) {
  if (step->barrier_count < 0)
    step->barrier_count = step->machineCount() - 1;
  else
    step->barrier_count -= 1;
  if (step->barrier_count != 0) return false;
  step->barrier_count = -1;
  return true;
}

void BarrierInboundTransaction::do_command() {
  string sid;
  stream->decode();
  if (!stream->route(sid) || !stream->skiprecord()) {
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "BARRIER: %s is ready to barrier removal for step %s.\n",
           StepPeerCheck::peerName(machine, peerIdentity()), sid.c_str());
  ScheddStep* ss = StepPeerCheck::findAdmitted(sid, kFn, machine, peerIdentity(), "BARRIER", "report");
  if (!ss) return;
  if (!ss->step) {
    // findAdmitted's reference is given back on this path too.
    ss->rel_stepRef(kFn);
    return;
  }
  KmStep* step = ss->step;
  StepLockGuard stepHold(ss, TracedLock::WRITE, kFn);
  bool open = countReport(step);
  stepHold.release();
  if (open) {
    KmDaemon::theKmDaemon->sendRemoveBarrier(step);
    dprintfx(D_COMMAND_TRACE, "BARRIER: The barrier is open. Sent remove barrier for step %s.\n",
             sid.c_str());
  }
  ss->rel_stepRef(kFn);
}
