// MpichTerminateStepInboundTransaction (MpichTerminateStepCmd 166): the
// master starter of an MPICH step asks for the whole step to end after a
// task ended abnormally. The request is the step id and an error text;
// there is no answer. The text is appended to the step's messages and the
// step is removed without a signal (KmDaemon::removeStep).
//
// A request about a step the daemon does not hold, or from a peer other
// than an authenticated cluster daemon on one of the step's machines
// (StepPeerCheck), is logged and changes nothing.
//
// Threads: runs on its transaction thread; holds one step reference from the
// lookup to its end and the step lock for write (and inside it the step's
// messages lock) while it changes the step. Failure results: an unreadable
// request leaves the transaction's status 0.
#pragma once

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class MpichTerminateStepInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;

  string sid;
  string error_msg;
};
