/*
 * Writes the step id and then the port to the scheduling daemon as one record, and marks a failed
 * write with status 0.
 */
#include "MpichReadyOutboundTransaction.h"

#include <cerrno>

#include "fwork/AllCommands.h"
#include "Starter.h"
#include "util/Debug.h"

MpichReadyOutboundTransaction::MpichReadyOutboundTransaction(int port, const string& id)
    : StarterOutboundTransaction(MpichReadyCmd), master_port(port), step_id(id) {
  receiver = CV_XactSchedd;
  retry_max = 4;
}

void MpichReadyOutboundTransaction::do_command() {
  const char* prefix = Starter::step_id ? Starter::step_id : "";
  dprintfx(D_FULLDEBUG, "%s Sending MpichReadyCmd to schedd.\n", prefix);
  stream->encode();
  // route takes its argument by reference, so a local copy goes through it and step_id stays as
  // set for a retry.
  string id = step_id;
  if (!stream->route(id)) {
    dprintfx(D_ALWAYS, "%s Could not send step id to schedd, errno=%d.\n", prefix, errno);
    status = 0;
    return;
  }
  int port = master_port;
  if (!stream->route(port) || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "%s Could not send master_port  to schedd, errno=%d.\n", prefix, errno);
    status = 0;
  }
}
