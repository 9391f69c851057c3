/*
 * Sends one record without fields, with both ends marked as execution daemons, and takes the
 * result of ending the record as the status.
 */
#include "OpenStreamOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

OpenStreamOutboundTransaction::OpenStreamOutboundTransaction() : OutboundTransAction(PingCmd, SockStream) {
  sender = CV_XactStartd;
  receiver = CV_XactStartd;
}

void OpenStreamOutboundTransaction::do_command() {
  dprintfx(D_TRANSACTION, "%s: opening the stream to %s.\n", __PRETTY_FUNCTION__,
           destination() ? destination()->name() : "the parent node");
  stream->encode();
  status = stream->endofrecord(1);
}
