// NetworkTableInboundTransaction (NetworkTableCmd 212, "NetworkTableCmd"):
// another execution daemon of a parallel step hands this node a network
// table. The node builds no network tables (no switch adapters, no table
// classes), so it knows no step a table could belong to: the record is
// read past and answered -1 ("the receiver does not know the step"), and
// the sender handles the table as one this node does not want. Only a
// daemon of this cluster is answered; anyone else is logged and not
// answered. Refused while the daemon shuts down; gives up the thread
// control while it runs.
#pragma once

#include "InboundStartd.h"

class NetworkTableInboundTransaction : public InboundStartd {
 public:
  void set_thread_control() override;
  void do_command() override;

  int ack = -1;
};
