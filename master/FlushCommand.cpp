/*
 * Sends the flush code with an otherwise empty record, keeping the result in status.
 */
#include "FlushCommand.h"

#include "fwork/AllCommands.h"

FlushCommand::FlushCommand() : OutboundTransAction(FlushCmd, SockStream) {
  sender = CV_XactMaster;
}

void FlushCommand::do_command() {
  status = stream->endofrecord(1);
}
