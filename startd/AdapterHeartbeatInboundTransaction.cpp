/*
 * Turns down adapter heartbeat settings: it traces the sender, logs that nothing can take them and
 * sets status to 0 without reading the stream.
 */
#include "AdapterHeartbeatInboundTransaction.h"

#include "config/CvMachine.h"
#include "util/Debug.h"

void AdapterHeartbeatInboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ AdapterHeartbeatInboundTransaction from machine %s\n",
           machine ? machine->name() : "");
  dprintfx(D_ALWAYS,
           "HB: Startd has no CvAdapterHeartbeat object. Cannot receive "
           "AdapterHeartbeatInboundTransaction\n");
  status = 0;
}
