// InboundStartd is the base of the execution daemon's own handlers: its
// filter refuses every transaction while the daemon shuts down (the command
// driver then logs the refusal and runs nothing). InboundUserCmd, the base
// of requests that user programs send through the node, keeps the rule.
//
// senderIsDaemon is the check of the requests that only a starter or a
// daemon of this cluster may make (authenticated as root or the product
// account on a machine of the cluster, or over the daemon's own unix
// socket); a refusal is logged with what.
#pragma once

#include "fwork/InboundTransAction.h"

class InboundStartd : public InboundTransAction {
 public:
  int commandFilter() override;

 protected:
  bool senderIsDaemon(const char* what) const;
};

class InboundUserCmd : public InboundStartd {};
