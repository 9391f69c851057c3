// ControlAccountingCommand (ControlAccountingCmd 113): switches the job
// history on or off (see AccountingSwitchCommand).
#pragma once

#include "AccountingSwitchCommand.h"
#include "KmDaemon.h"

class ControlAccountingCommand : public AccountingSwitchCommand {
 public:
  ControlAccountingCommand()
      : AccountingSwitchCommand("ControlAccountingCommand", "ControlAccounting", "accounting",
                                KmDaemon::kJobAccountingFlag) {}
};
