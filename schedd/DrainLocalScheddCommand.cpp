#include "schedd/DrainLocalScheddCommand.h"

#include "fwork/AllCommands.h"
#include "schedd/ConfigLockHold.h"
#include "schedd/KmDaemon.h"

void DrainLocalScheddCommand::do_command() {
  if (KmDaemon* d = KmDaemon::theKmDaemon) d->drainCommand(true);
}

void DrainLocalScheddCommand::log_trans_start() {
  OutboundTransAction::log_trans_start();
  take_config_exclusive("DrainLocalScheddCommand");
}

void DrainLocalScheddCommand::log_trans_end() {
  return_config_shared("DrainLocalScheddCommand");
  OutboundTransAction::log_trans_end();
}
