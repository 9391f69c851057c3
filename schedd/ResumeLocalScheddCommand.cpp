#include "schedd/ResumeLocalScheddCommand.h"

#include "fwork/AllCommands.h"
#include "schedd/ConfigLockHold.h"
#include "schedd/KmDaemon.h"

void ResumeLocalScheddCommand::do_command() {
  if (KmDaemon* d = KmDaemon::theKmDaemon) d->resumeCommand();
}

void ResumeLocalScheddCommand::log_trans_start() {
  OutboundTransAction::log_trans_start();
  take_config_exclusive("ResumeLocalScheddCommand");
}

void ResumeLocalScheddCommand::log_trans_end() {
  return_config_shared("ResumeLocalScheddCommand");
  OutboundTransAction::log_trans_end();
}
