/*
 * Sends a record without fields, so do_command merely ends it.
 */
#include "DrainCommand.h"

#include "fwork/AllCommands.h"

DrainCommand::DrainCommand() : OutboundTransAction(DrainCmd, SockStream) {
  sender = CV_XactMaster;
}

void DrainCommand::do_command() {
  status = stream->endofrecord(1);
}
