/*
 * Sends the two values as one record, giving up at the first part that fails and leaving the
 * outcome in status.
 */
#include "SendCMDaemonsRunsHereOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "util/Debug.h"

SendCMDaemonsRunsHereOutboundTransaction::SendCMDaemonsRunsHereOutboundTransaction(int startd, int schedd)
    : OutboundTransAction(SendDaemonsRunsHereCmd, SockStream), startd_runs(startd), schedd_runs(schedd) {
  sender = CV_XactMaster;
}

void SendCMDaemonsRunsHereOutboundTransaction::do_command() {
  stream->encode();
  status = stream->route(startd_runs);
  if (!status) {
    dprintfx(D_ALWAYS, "Cannot send startd_runs_here to Negotiator\n");
    return;
  }
  status = stream->route(schedd_runs);
  if (!status) {
    dprintfx(D_ALWAYS, "Cannot send schedd_runs_here to Negotiator\n");
    return;
  }
  // Reached only when both values were routed, so a partial record is not ended here.
  status = stream->endofrecord(1);
}
