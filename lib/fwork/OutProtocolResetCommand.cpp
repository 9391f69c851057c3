/*
 * Sends a host name and a version as one record, with a try count of its own.
 */
#include "fwork/OutProtocolResetCommand.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"

OutProtocolResetCommand::OutProtocolResetCommand(const string& host, int version, int max_tries)
    : OutboundTransAction(ProtocolResetCmd, SockStream),
      host_(host),
      version_(version),
      max_tries_(max_tries) {}

void OutProtocolResetCommand::do_command() {
  stream->encode();
  string h = host_;
  int v = version_;
  status = stream->route(h) && stream->route(v) && stream->endofrecord(1);
}

// With max_tries_ 3, the first two calls answer RETRY and the third DEQUEUE.
int OutProtocolResetCommand::reInit(int) {
  return ++tries_ < max_tries_ ? RETRY : DEQUEUE;
}
