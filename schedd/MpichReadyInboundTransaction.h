// MpichReadyInboundTransaction (MpichReadyCmd 164): the starter of an MPICH
// step's master task reports the port it listens on. The request is the
// step id and the port (int); there is no answer. The port becomes the
// step's master_port and is sent to the step's machines once all of them
// are ready (KmDaemon::tryToSendMasterPort).
//
// A report about a step the daemon does not hold, or from a peer other than
// an authenticated cluster daemon on one of the step's machines
// (StepPeerCheck), is logged and changes nothing.
//
// Threads: runs on its transaction thread; holds one step reference from the
// lookup to its end and the step lock for write while it stores the port.
// Failure results: an unreadable request leaves the transaction's status 0.
#pragma once

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class MpichReadyInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;

  string sid;
  int master_port = 0;
};
