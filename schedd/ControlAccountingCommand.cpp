/*
 * Sets or clears the job accounting bit in the daemon's shared accountingFlags from one decoded
 * value: 0 clears it and any other integer sets it.
 */
#include "schedd/ControlAccountingCommand.h"

#include "schedd/AdminCommandFilter.h"
#include "schedd/KmDaemon.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/Debug.h"

int ControlAccountingCommand::commandFilter() { return admin_command_filter(peerIdentity(), "ControlAccountingCommand"); }

void ControlAccountingCommand::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ ControlAccounting\n");
  stream->decode();
  Element* value = nullptr;
  if (!Element::route_decode(*stream, value) || !value) {
    dprintfx(D_ALWAYS, "%s: Error routing control value for ControlAccountingCommand\n", __PRETTY_FUNCTION__);
    status = 0;
    return;
  }
  stream->skiprecord();
  int v = 0;
  KmDaemon* d = KmDaemon::theKmDaemon;
  // A value that is not an integer leaves the flags as they are, and the request is still
  // acknowledged with 1.
  if (value->type() == CV_IntegerType && value->to_int(v) && d) {
    if (v) {
      dprintfx(D_ALWAYS, "Request received to resume accounting\n");
      d->accountingFlags.fetch_or(KmDaemon::kJobAccountingFlag);
    } else {
      dprintfx(D_ALWAYS, "Request received to disable accounting\n");
      // The inverted mask clears this bit alone, so reservation accounting keeps its setting.
      d->accountingFlags.fetch_and(~KmDaemon::kJobAccountingFlag);
    }
  }
  send_ack(1);
  release_element(value);
}
