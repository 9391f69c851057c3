/*
 * Sends one step's limit report to the central manager and reads the acknowledgement, whose value
 * is not used.
 */
#include "StepLimitOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/Machine.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

StepLimitOutboundTransaction::StepLimitOutboundTransaction(const string& id, int type)
    : OutboundTransAction(StepLimitCmd, SockStream), limit_type(type), step_id(id) {
  sender = CV_XactStartd;
  receiver = CV_XactCM;
}

void StepLimitOutboundTransaction::do_command() {
  // The name is only for the log lines, so a missing destination gets a general text instead of a
  // null pointer.
  const char* to = destination() ? destination()->name() : "the central manager";
  dprintfx(D_NETWORK, "Sent STEP_LIMIT (%d) for %s limit for step %s to %s\n", StepLimitCmd,
           limit_type == 2 ? "Hard Wall Clock" : "Soft Wall Clock", step_id.c_str(), to);
  // With status already 0 on entry, the stream is not touched.
  if (status == 0) {
    dprintfx(D_ALWAYS, "Cannot send STEP_LIMIT data to %s\n", to);
    return;
  }
  stream->encode();
  string id = step_id;
  if (!stream->route(id) || !stream->route(limit_type) || !stream->endofrecord(1)) {
    status = 0;
    dprintfx(D_ALWAYS, "Cannot send STEP_LIMIT data to %s\n", to);
    return;
  }
  int ack = -1;
  // A lost acknowledgement is only logged here; the report has gone out by then.
  if (!receive_ack(ack)) dprintfx(D_ALWAYS, "Error receiving STEP_LIMIT ack from %s\n", to);
}
