// MasterProtocolResetCommand (ProtocolResetCmd 36, registered as
// "ProtocolReset"): the framework's protocol reset (read, checked, applied
// to this process's record of the host: InProtocolResetCommand), then
// passed on to every managed daemon of this machine
// (Master::reset_protocol). Only a cluster daemon may send it; nothing is
// answered.
#pragma once

#include "fwork/InProtocolResetCommand.h"

class MasterProtocolResetCommand : public InProtocolResetCommand {
 public:
  void do_command() override;
};
