#include "RmDeleteETagCmdInboundTransaction.h"

#include "sdo/CvStream.h"
#include "util/Debug.h"

void RmDeleteETagCmdInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "DeleteEnergyTagCmd: begin.\n");
  stream->decode();
  const char* failed = nullptr;
  if (!stream->route(user_name))
    failed = "user_name";
  else if (!stream->route(job_id))
    failed = "job_id";
  else if (!stream->route(etag_name))
    failed = "etag_name";
  else if (!stream->route(deadline) || !stream->skiprecord())
    failed = "deadline";
  if (failed) {
    dprintfx(D_ALWAYS, "%s: Error receiving %s. \n", fn, failed);
    status = 0;
    return;
  }
  dprintfx(D_ALWAYS, "%s: Energy aware has been disabled for this cluster.\n", fn);
  status = send_ack(kDisabled);
}
