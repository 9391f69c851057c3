/*
 * Reads a step id, a reservation id and a binding method, acknowledges them and then passes them
 * to JobControl::bindReservation. A failed read sets the status to 0 and returns at once, so a
 * partial request is neither answered nor applied.
 */
#include "JobBindInboundTransaction.h"

#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

void JobBindInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  string sid, reservation;
  int method = 0;
  dprintfx(D_RESERVATION, "RES: Enter JobBindInboundTransaction::do_command\n");
  stream->decode();
  if (!stream->route(sid)) {
    dprintfx(D_ALWAYS, "RES: JobBindCmd: Cannot receive stepid from CM.\n");
    status = 0;
    return;
  }
  dprintfx(D_RESERVATION, "RES: JobBindCmd: Received stepid=%s\n", sid.c_str());
  dprintfx(D_COMMAND_TRACE, "@@@ JobBindCmd: stepid %s\n", sid.c_str());
  if (!stream->route(reservation)) {
    dprintfx(D_ALWAYS, "RES: JobBindCmd: Cannot receive reservation_id from CM.\n");
    status = 0;
    return;
  }
  dprintfx(D_RESERVATION, "RES: JobBindCmd: Received reservation_id=%s\n", reservation.c_str());
  if (!stream->route(method)) {
    dprintfx(D_ALWAYS, "RES: JobBindCmd: Cannot receive step reservation_binding_method from CM.\n");
    status = 0;
    return;
  }
  dprintfx(D_RESERVATION, "RES: JobBindCmd: Received reservation_binding_method=%d\n", method);
  stream->skiprecord();
  // The 0 says only that the request was read. The binding goes ahead even when this send fails,
  // and its outcome is not reported to the sender here.
  status = KmDaemon::send_ack(*stream, 0);
  dprintfx(D_RESERVATION, "RES: JobBindCmd: send_ack to CM, rc = %d\n", status);
  if (d) d->jobControl().bindReservation(sid, reservation, method);
}
