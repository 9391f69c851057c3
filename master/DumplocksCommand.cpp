/*
 * Ends a record without fields, and has the queue drop the order after a failure.
 */
#include "DumplocksCommand.h"

#include "fwork/AllCommands.h"

DumplocksCommand::DumplocksCommand() : OutboundTransAction(DumplocksCmd, SockStream) {
  sender = CV_XactMaster;
}

void DumplocksCommand::do_command() {
  status = stream->endofrecord(1);
}

int DumplocksCommand::reInit(int) {
  return DEQUEUE;
}
