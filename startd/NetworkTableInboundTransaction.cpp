/*
 * Turns down a network table: the record is skipped without decoding its contents, and the preset
 * ack of -1 goes back.
 */
#include "NetworkTableInboundTransaction.h"

#include <cerrno>

#include "config/CvMachine.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"

void NetworkTableInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void NetworkTableInboundTransaction::do_command() {
  const char* from = machine ? machine->name() : "";
  dprintfx(D_ALWAYS, "NTBL: Received Partial Network Table from %s.\n", from);
  stream->decode();
  // The sender is checked before the record is skipped; if either fails, status 0 ends the request
  // without an ack.
  if (!senderIsDaemon("NetworkTableCmd") || !stream->skiprecord()) {
    status = 0;
    return;
  }
  dprintfx(D_ALWAYS, "NTBL: This node keeps no network tables; the table from %s is not taken.\n", from);
  dprintfx(D_TRANSACTION, "Sending ack %d to %s.\n", ack, from);
  status = send_ack(ack);
  if (!status) dprintfx(D_ALWAYS, "NTBL: Cannot send ack. errno  = %d .\n", errno);
  dprintfx(D_TRANSACTION, "Exiting NetworkTableCmd inbound from %s\n", from);
}
