/*
 * Answers a liveness request with 1 once its record has been passed over.
 */
#include "PingInboundTransaction.h"

#include "Starter.h"
#include "util/Debug.h"

void PingInboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ Ping\n");
  stream->decode();
  status = stream->skiprecord();
  if (status) status = send_ack(1);
}
