/*
 * Works without fields or retries: do_command ends the record, reInit ignores the try count.
 */
#include "DumplogsCommand.h"

#include "fwork/AllCommands.h"

DumplogsCommand::DumplogsCommand() : OutboundTransAction(DumplogsCmd, SockStream) {
  sender = CV_XactMaster;
}

void DumplogsCommand::do_command() {
  status = stream->endofrecord(1);
}

int DumplogsCommand::reInit(int) {
  return DEQUEUE;
}
