// ReservationQueue is the scheduling daemon's persistent reservation queue:
// the spool rows of kind "Reservation" in the shared spool database
// (ObjectQueue.h), one row per reservation, keyed by the reservation's queue
// record number, which store() hands out. Its ids come from the next-id key
// "CvObject.Reservation.next".
//
// Failure results: every operation answers a negative value when the spool
// cannot be read or written (after calling the error callback with the
// operation's name). Thread safety and durability as for ObjectQueue.
// Ownership: store/update/remove only read the reservation (store sets its
// queue record); scan hands every reservation it decodes (reference count 0)
// to the callback, which owns it.
#pragma once

#include "spool/ObjectQueue.h"

class Reservation;

class ReservationQueue : public ObjectQueue {
 public:
  ReservationQueue(const char* spool_dir, int flags, int mode, ErrorCallback on_error)
      : ObjectQueue("Reservation", spool_dir, flags, mode, on_error) {}

  // A reservation without a queue record gets a new one (left in it);
  // one with a record is written over it. 0 once durable, -1 on failure.
  int store(Reservation& r);
  // Rewrites the reservation's record; -1 on failure or when it has none.
  int update(Reservation& r);
  // Removes its record (0 also when there was none), -1 on failure.
  int remove(Reservation& r);
  // Calls fn once per stored reservation in record order; the number handed
  // over, or -1 when the spool cannot be read. Records that do not decode are
  // logged and skipped.
  int scan(int (*fn)(Reservation*));
  // The old spool pair "reservation_queue.pag"/".dir", as
  // JobQueue::scan_old_spool.
  int scan_old_spool(int (*fn)(Reservation*), int& id);
};
