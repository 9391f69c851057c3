/*
 * Sends the starter the port and then the host name of the master task in one record, with no
 * answer read. There is no second try: reInit orders the step vacated on the first failure and
 * drops the transaction.
 */
#include "SendMasterPortOutboundTransaction.h"

#include <cerrno>

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"

SendMasterPortOutboundTransaction::SendMasterPortOutboundTransaction(StartdStep* s, int port, const string& master)
    : StartdOutboundTransaction(SendMasterPortCmd, SockStream, s), _port(port), _master(master) {}

void SendMasterPortOutboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_TRANSACTION, "%s: Sending Master port to Starter.\n", fn);
  stream->encode();
  if (!stream->route(_port)) {
    dprintfx(D_ALWAYS, "%s: Could not send Master port to Starter, errno=%d.\n", fn, errno);
    status = 0;
    return;
  }
  string host = _master;
  if (!stream->route(host) || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "%s: Could not send Master host name to Starter, errno=%d.\n", fn, errno);
    status = 0;
  }
}

int SendMasterPortOutboundTransaction::reInit(int) {
  dprintfx(D_TRANSACTION, "Unable to pass Master port and host to starter for step %s. Vacating step.\n",
           step->id().c_str());
  // Runs before DEQUEUE is answered, while this transaction's own reference still keeps the step
  // alive.
  Startd::theStartd->Starters.vacate_order(step, nullptr);
  return DEQUEUE;
}
