// StartdOrderInboundTransaction is the base of the orders that only the
// execution daemon gives a starter: its filter refuses a peer whose
// kernel-given identity is neither root nor the product account, or that
// reached the starter on another socket than its command socket (the
// daemon's), and the command reader then ends that connection. The identity is the
// connection's (SO_PEERCRED on the starter's unix sockets), never a field
// of the message.
//
// receiveBareOrder serves the orders that carry nothing but their number:
// it logs "<step> Received <name> command." (transaction category) and the
// "@@@ <trace> stepid <id>" trace, skips the record and answers the step's
// job manager, or null, logged as "<step> No job manager: the <order> is
// ignored.", when the starter has none.
#pragma once

#include "fwork/InboundTransAction.h"

class JobMgr;

class StartdOrderInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;

 protected:
  JobMgr* receiveBareOrder(const char* name, const char* trace, const char* order);
};
