/*
 * Sends a step's id as a record of its own to the scheduling daemon; status is true only when both
 * the id and the record end went out.
 */
#include "BarrierOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "StartdStep.h"

BarrierOutboundTransaction::BarrierOutboundTransaction(StartdStep* s)
    : StartdOutboundTransaction(BarrierCmd, SockStream, s) {
  receiver = CV_XactSchedd;
}

void BarrierOutboundTransaction::do_command() {
  stream->encode();
  stream->routeFlag(routeFlag());
  string id = step->id();
  status = stream->route(id) && stream->endofrecord(1);
}
