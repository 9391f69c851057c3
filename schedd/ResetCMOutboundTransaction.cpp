#include "ResetCMOutboundTransaction.h"

#include "fwork/AllCommands.h"

ResetCMOutboundTransaction::ResetCMOutboundTransaction() : OutboundTransAction(ScheddResetCmd, SockStream) {
  sender = CV_XactSchedd;
  receiver = CV_XactCM;
}

void ResetCMOutboundTransaction::do_command() {
  // A reset that did not reach the central manager must be tried again, so a
  // failed end of record fails the try.
  status = stream->endofrecord(1);
}
