// SendCredentialsInboundTransaction (SendCredentialsCmd 81) sends a starter
// the credential of its step's job owner: the request is the step id; the
// answer is the job's Credential routed under the route-flag word 0x25000051
// (sender the scheduling daemon, receiver the starter), then the end of the
// record. No acknowledgement follows.
//
// Nothing is sent for a step the daemon does not hold, for a job without a
// credential, or to a peer other than an authenticated cluster daemon on one
// of the step's machines (StepPeerCheck): the transaction fails, the
// connection ends and the starter's decoding fails. The credential's content
// is never logged.
//
// Threads: runs on its transaction thread; holds one step reference from the
// lookup to its end and the job's lock shared while the credential is
// routed. Failure results: the transaction's status 0.
#pragma once

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class SendCredentialsInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;

  string sid;

  // The route-flag word of the credential sent to the starter.
  static constexpr unsigned kCredentialRouteFlag = 0x25000051u;
};
