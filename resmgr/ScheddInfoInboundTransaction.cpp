/*
 * Decoding runs over a second stream built on the received bytes, so scheddInfo is handed the
 * in-memory copy rather than the connection, and a failed read returns before that.
 */
#include "ScheddInfoInboundTransaction.h"

#include <string>

#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"

void ScheddInfoInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void ScheddInfoInboundTransaction::do_command() {
  ResMgrMachine* m = senderMachine();
  std::string bytes;
  if (!receiveDatum(bytes)) {
    dprintfx(D_ALWAYS, "Cannot receive context buffer from schedd at %s\n", m->name());
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ ScheddInfo %s\n", m->name());
  CvStream data(new BufferFileDesc(bytes));
  data.decode();
  m->scheddInfo(data);
}
