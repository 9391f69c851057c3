/*
 * Sends the starter an order without a body, in which the end of record completes the message, and
 * gives the step up if that fails.
 */
#include "InitiateExecOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"

InitiateExecOutboundTransaction::InitiateExecOutboundTransaction(StartdStep* s)
    : StartdOutboundTransaction(InitiateExecCmd, SockStream, s) {}

void InitiateExecOutboundTransaction::do_command() {
  stream->encode();
  status = stream->endofrecord(1);
}

// The number of tries is ignored: the first call already vacates the step, so a retry would start
// a step being vacated.
int InitiateExecOutboundTransaction::reInit(int) {
  dprintfx(D_TRANSACTION, "Unable to pass start executable order to starter for step %s. Vacating step.\n",
           step->id().c_str());
  Startd::theStartd->Starters.vacate_order(step, nullptr);
  return DEQUEUE;
}
