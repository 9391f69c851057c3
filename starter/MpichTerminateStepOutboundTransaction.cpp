/*
 * Writes the step id and then the message text to the scheduling daemon as one record, and marks a
 * failed write with status 0.
 */
#include "MpichTerminateStepOutboundTransaction.h"

#include <cerrno>

#include "fwork/AllCommands.h"
#include "Starter.h"
#include "util/Debug.h"

MpichTerminateStepOutboundTransaction::MpichTerminateStepOutboundTransaction(const string& message,
                                                                             const string& id)
    : StarterOutboundTransaction(MpichTerminateStepCmd), error_msg(message), step_id(id) {
  receiver = CV_XactSchedd;
  retry_max = 3;
}

void MpichTerminateStepOutboundTransaction::do_command() {
  const char* prefix = Starter::step_id ? Starter::step_id : "";
  dprintfx(D_FULLDEBUG, "%s Sending MpichTerminateStepCmd to schedd.\n", prefix);
  stream->encode();
  string id = step_id;
  if (!stream->route(id)) {
    dprintfx(D_ALWAYS, "%s Could not send step id to schedd, errno=%d.\n", prefix, errno);
    status = 0;
    return;
  }
  string text = error_msg;
  // The two calls are tied by ||, so the record is closed only when the text was routed; either
  // failure ends in the same status 0.
  if (!stream->route(text) || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "%s Could not send error_msg  to schedd, errno=%d.\n", prefix, errno);
    status = 0;
  }
}
