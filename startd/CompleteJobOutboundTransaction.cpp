/*
 * Sends a step's starter an empty record, the command itself being the whole message.
 */
#include "CompleteJobOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"

CompleteJobOutboundTransaction::CompleteJobOutboundTransaction(StartdStep* s)
    : StartdOutboundTransaction(CompleteJobCmd, SockStream, s) {}

void CompleteJobOutboundTransaction::do_command() {
  stream->encode();
  status = stream->endofrecord(1);
}

int CompleteJobOutboundTransaction::reInit(int) {
  // The try count is ignored, so the first call already terminates the step; there is no second
  // attempt.
  Startd::theStartd->Starters.terminate_job(0, step->id(), nullptr);
  return DEQUEUE;
}
