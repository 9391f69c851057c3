// RemoteReturnOutboundTransaction is the base of the transactions that carry
// an answer back to the machines of another cluster (RemoteReturnCmd 136,
// RemoteMailCmd 139). It lists its target machines without holding them:
// the destructor only empties the list.
#pragma once

#include "net/OutboundTransAction.h"
#include "util/SimpleVector.h"

class RemoteReturnOutboundTransaction : public OutboundTransAction {
 public:
  RemoteReturnOutboundTransaction(int number, SocketType type) : OutboundTransAction(number, type) {}
  ~RemoteReturnOutboundTransaction() override { targets.clear(); }

  Vector<Machine*> targets{0, 5};
};
