/*
 * Switches the recording of reservations by changing one bit of accountingFlags, which job
 * accounting shares. The value is decoded as a generic Element and must prove to be an integer
 * before it is used.
 */
#include "schedd/ControlReservationAccountingCommand.h"

#include "schedd/AdminCommandFilter.h"
#include "schedd/KmDaemon.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/Debug.h"

int ControlReservationAccountingCommand::commandFilter() { return admin_command_filter(peerIdentity(), "ControlReservationAccountingCommand"); }

void ControlReservationAccountingCommand::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ ControlReservationAccounting\n");
  stream->decode();
  Element* value = nullptr;
  if (!Element::route_decode(*stream, value) || !value) {
    dprintfx(D_ALWAYS, "%s: Error routing control value for ControlReservationAccountingCommand\n", __PRETTY_FUNCTION__);
    status = 0;
    return;
  }
  stream->skiprecord();
  int v = 0;
  KmDaemon* d = KmDaemon::theKmDaemon;
  if (value->type() == CV_IntegerType && value->to_int(v) && d) {
    if (v) {
      dprintfx(D_ALWAYS, "Request received to resume reservation accounting\n");
      // Atomic read-modify-write: a job accounting switch made at the same moment on another
      // thread is not lost.
      d->accountingFlags.fetch_or(KmDaemon::kReservationAccountingFlag);
    } else {
      dprintfx(D_ALWAYS, "Request received to disable reservation accounting\n");
      d->accountingFlags.fetch_and(~KmDaemon::kReservationAccountingFlag);
    }
  }
  // Reached for each value that could be decoded, whether or not it changed the flag.
  send_ack(1);
  // The decoded element belongs to this call and is let go once its integer has been read.
  release_element(value);
}
