/*
 * Encodes the held CtlParms onto the stream and ends the record, leaving in status whether both
 * steps worked.
 */
#include "CtlParmsOrder.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"

CtlParmsOrder::CtlParmsOrder(int code, CtlParms* parms)
    : OutboundTransAction(code, SockStream), ctlparms(parms, "CtlParmsOrder") {
  sender = CV_XactMaster;
}

void CtlParmsOrder::do_command() {
  stream->encode();
  Element* e = ctlparms.get();
  status = stream->route(e);
  if (status) status = stream->endofrecord(1);
}
