// SendMasterPortOutboundTransaction (SendMasterPortCmd 163) gives a step's
// starter the port and host of the step's master task: the port (int), the
// host name (string), end of record; nothing is read back. A failed try
// vacates the step and drops the order.
#pragma once

#include "StartdOutboundTransaction.h"
#include "util/String.h"

class SendMasterPortOutboundTransaction : public StartdOutboundTransaction {
 public:
  SendMasterPortOutboundTransaction(StartdStep* step, int port, const string& master);
  void do_command() override;
  int reInit(int tries) override;

  int _port;
  string _master;
};
