/*
 * Sends a stream transaction whose body is just the record's end.
 */
#include "ResumeCommand.h"

#include "fwork/AllCommands.h"

ResumeCommand::ResumeCommand() : OutboundTransAction(ResumeCmd, SockStream) {
  sender = CV_XactMaster;
}

void ResumeCommand::do_command() {
  status = stream->endofrecord(1);
}
