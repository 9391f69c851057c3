// InboundCmTransAction is the base of the inbound transactions that only the
// process's central manager may send. Its filter runs the transaction only
// when the connection proved a cluster daemon (its credential) whose machine
// is the current central manager; any other sender is refused.
#pragma once

#include "fwork/InboundTransAction.h"

class InboundCmTransAction : public InboundTransAction {
 public:
  int commandFilter() override;
};
