/*
 * Checks the sender, then reads the request to its end and traces it; a refused sender's data is
 * not read.
 */
#include "AlertNTBLSourcesInboundTransaction.h"

#include "config/CvMachine.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
constexpr int kStepIdVersion = 220;
}  // namespace

void AlertNTBLSourcesInboundTransaction::do_command() {
  stream->decode();
  if (!senderIsDaemon("NTBLAlert")) {
    status = 0;
    return;
  }
  // A peer of version 219 makes the left side true without a read, so step_id stays empty and only
  // the record end is consumed; from 220 on the id must arrive first.
  status = (remoteVersion() < kStepIdVersion || stream->route(step_id)) && stream->skiprecord();
  if (!status) {
    dprintfx(D_ALWAYS, "%s: Cannot receive the step id from %s.\n", __PRETTY_FUNCTION__,
             machine ? machine->name() : "");
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ NTBLAlert stepid %s from %s\n", step_id.c_str(),
           machine ? machine->name() : "");
}
