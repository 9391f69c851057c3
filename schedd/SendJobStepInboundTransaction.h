// SendJobStepInboundTransaction (SendJobStepCmd 88) hands a starter the job
// of its step with that one step only: the request is the step id (and the
// starter's pid, which the scheduling daemon does not use); the answer is
// the int 1 in its own record, then the job (route-flag word 0x25000058,
// sender the scheduling daemon, receiver the starter) in the next, after
// which the starter's int acknowledgement is read and its value ignored.
//
// A step the daemon does not hold is answered with the int 0 alone. So is a
// step asked for by anyone but an authenticated cluster daemon on one of the
// step's machines (StepPeerCheck): the job and its owner's data go only to
// the step's own nodes.
//
// Threads: runs on its transaction thread; holds one step reference from the
// lookup to its end and the job's lock shared while the job is routed (the
// routing itself takes each routed step's lock shared). enableRoute is asked
// for every element of the job while it is routed on this thread.
// Failure results: a stream that fails leaves the transaction's status 0,
// which ends the connection.
#pragma once

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class SendJobStepInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
  // Every element but a step is routed; a step only when it is sid.
  int enableRoute(Element* e) override;

  string sid;

  // The route-flag word of the job sent to the starter.
  static constexpr unsigned kJobRouteFlag = 0x25000058u;
};
