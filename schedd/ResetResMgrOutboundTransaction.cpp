/*
 * Sends the reset as a bare end of record, then waits on the same stream for one int and makes it
 * the job key base. Losing either half leaves status at 0, and the base is touched only after both
 * went through.
 */
#include "ResetResMgrOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "job/JobKeys.h"
#include "util/Debug.h"

ResetResMgrOutboundTransaction::ResetResMgrOutboundTransaction(JobKeys* keys, const string& resmgr)
    : OutboundTransAction(ScheddResetCmd, SockStream), job_keys(keys), resmgr_name(resmgr) {
  sender = CV_XactSchedd;
  receiver = CV_XactResd;
}

const char* ResetResMgrOutboundTransaction::destinationName() {
  // The text belongs to dest or to resmgr_name, so it is for immediate use in a log line.
  return dest ? dest->name() : resmgr_name.c_str();
}

void ResetResMgrOutboundTransaction::do_command() {
  const char* fn = "virtual void ResetResMgrOutboundTransaction::do_command()";
  dprintfx(D_TRANSACTION, "%s: Sending request for job key range to resource manager daemon on %s.\n", fn,
           destinationName());
  status = stream->endofrecord(1);
  if (!status) return;
  int base = -1;
  status = receive_ack(base);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: Unable to receive job key range from resource manager daemon on %s.\n", fn,
             destinationName());
    return;
  }
  dprintfx(D_TRANSACTION, "%s: Setting job key range to %08x.\n", fn, static_cast<unsigned>(base));
  if (job_keys) job_keys->setJobKeyBase(base);
}
