/*
 * Logs the adapter name and window ids a starter reports, then acknowledges with 0. The sender is
 * checked before any field is read, so a refused report leaves status 0 and gets no answer.
 */
#include "SwitchTableFailureInboundTransaction.h"

#include <cerrno>

#include "sdo/CvStream.h"
#include "util/Debug.h"

void SwitchTableFailureInboundTransaction::do_command() {
  stream->decode();
  dprintfx(D_COMMAND_TRACE, "@@@ SwitchTableFailureCmd\n");
  if (!senderIsDaemon("SwitchTableFailureCmd")) {
    status = 0;
    return;
  }
  if (!stream->route(adapter_name) || !stream->route(bad_wids) || !stream->skiprecord()) {
    dprintfx(
        D_ALWAYS,
        "SWITCHTABLEFAILURE: Cannot receive SwitchTableFailureInboundTransaction data from Starter. errno = "
        "%d\n",
        errno);
    status = 0;
    return;
  }
  string windows;
  // Each id is followed by a space: 3 and 7 give "3 7 ", an empty list an empty string.
  for (int i = 0; i < bad_wids.size(); ++i) windows += string::format("%d ", bad_wids[i]);
  dprintfx(D_ALWAYS, "Received Switch Table error ( adapter %s, windows %s) from starter.\n",
           adapter_name.c_str(), windows.c_str());
  status = send_ack(0);
  if (!status) dprintfx(D_ALWAYS, "%s: Error sending acknowledgement.\n", __PRETTY_FUNCTION__);
}
