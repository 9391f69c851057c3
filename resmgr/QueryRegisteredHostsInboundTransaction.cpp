#include "QueryRegisteredHostsInboundTransaction.h"

#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"

void QueryRegisteredHostsInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void QueryRegisteredHostsInboundTransaction::do_command() {
  const char* from = machine ? machine->name() : "an unknown machine";
  dprintfx(D_COMMAND_TRACE, "@@@ QueryRegisteredHosts transaction received from %s\n", from);
  stream->encode();
  dprintfx(D_ALWAYS,
           "%s: Configuration host %s queried registered machine list but config database is not in use\n",
           "QueryRegisteredHostsInboundTransaction", from);
  // Nothing is sent; the record of the question is not read either, so the
  // connection ends.
  status = 0;
}
