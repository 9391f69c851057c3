// ControlReservationAccountingCommand (ControlReservationAccountingCmd 145):
// switches the reservation history on or off (see AccountingSwitchCommand).
#pragma once

#include "AccountingSwitchCommand.h"
#include "KmDaemon.h"

class ControlReservationAccountingCommand : public AccountingSwitchCommand {
 public:
  ControlReservationAccountingCommand()
      : AccountingSwitchCommand("ControlReservationAccountingCommand", "ControlReservationAccounting",
                                "reservation accounting", KmDaemon::kReservationAccountingFlag) {}
};
