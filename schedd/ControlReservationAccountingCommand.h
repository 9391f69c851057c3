// ControlReservationAccountingCommand (ControlReservationAccountingCmd 145,
// from the master of the machine): switches the reservation history on (a
// nonzero integer) or off (0) in KmDaemon::accountingFlags.
// Reads one routed value and replies the int 1, whatever the value's type;
// a value that cannot be decoded gets no reply. Administrators and cluster
// daemons only.
#pragma once

#include "fwork/InboundTransAction.h"

class ControlReservationAccountingCommand : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
