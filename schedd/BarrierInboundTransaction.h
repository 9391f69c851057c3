// BarrierInboundTransaction (BarrierCmd 16): the execution daemon of a
// machine of a step reports that it has reached the step's barrier. The
// request is the step id; there is no answer. With n machines the first
// report of a cycle sets the step's barrier_count to n - 1 and each later
// one takes one off; the report that reaches 0 opens the barrier: the count
// goes back to -1 and the barrier's release (BarrierCmd) is sent to all the
// step's machines (KmDaemon::sendRemoveBarrier).
//
// A report about a step the daemon does not hold, or from a peer other than
// an authenticated cluster daemon on one of the step's machines
// (StepPeerCheck), changes nothing.
//
// Threads: runs on its transaction thread; holds one step reference from the
// lookup to its end and the step lock for write while it counts; the
// release is sent after the step lock is given back. Failure results: an
// unreadable request leaves the transaction's status 0.
#pragma once

#include "fwork/InboundTransAction.h"

class KmStep;

class BarrierInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;

  // REQUIRES the step lock held for write. Counts one report; true when it
  // opens the barrier.
  static bool countReport(KmStep* step);
};
