/*
 * Sends the suspend order as a record without fields, its outcome in status.
 */
#include "SuspendCommand.h"

#include "fwork/AllCommands.h"

SuspendCommand::SuspendCommand() : OutboundTransAction(SuspendCmd, SockStream) {
  sender = CV_XactMaster;
}

void SuspendCommand::do_command() {
  status = stream->endofrecord(1);
}
