// SendMasterPortInboundTransaction (SendMasterPortCmd 163): the execution
// daemon passes on the host and port of an MPICH step's master. Read: the
// port, the host name; the job manager takes them (setMasterHostPort).
// Nothing is answered. Only root or the product account may send it.
#pragma once

#include "StartdOrderInboundTransaction.h"

class SendMasterPortInboundTransaction : public StartdOrderInboundTransaction {
 public:
  void do_command() override;
};
