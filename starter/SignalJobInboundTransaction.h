// SignalJobInboundTransaction (SignalJobCmd 219): the execution daemon's
// signal, kill and vacate orders. Read: the signal, the step id (an order
// for another step than this starter's is ignored), the operation (219 deliver the signal, 53
// kill or remove by kill_OK 3 or 2, 56 vacate), kill_OK and whether a signal
// comes first (1: delivered, then the starter waits 120 seconds before the
// order). Nothing is answered. The kill, remove and vacate orders are run
// as the starter's signals would run them.
// Only root or the product account may send it (StartdOrderInboundTransaction).
#pragma once

#include "StartdOrderInboundTransaction.h"

class SignalJobInboundTransaction : public StartdOrderInboundTransaction {
 public:
  void do_command() override;
};
