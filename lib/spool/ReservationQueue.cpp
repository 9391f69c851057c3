/*
 * Turns reservations into spool rows and back. On the way in, store and update encode the object
 * and pass the bytes to the record calls of ObjectQueue; on the way out, scan and scan_old_spool
 * decode each row, set its queue record and hand the object to the callback. The queue record
 * number links object and row: above zero it names the row, otherwise the reservation has none
 * yet.
 */
#include "spool/ReservationQueue.h"

#include <string>

#include "reservation/Reservation.h"
#include "util/Debug.h"

namespace {
bool encode(const char* op, Reservation& r, std::string& bytes) {
  if (ObjectQueue::encodeObject(&r, bytes)) return true;
  dprintfx(D_ALWAYS, "%s: reservation %s cannot be encoded\n", op, r.id().c_str());
  return false;
}

// False means the row did not decode and fn was not called; scan leaves such a row out of its
// count.
bool hand_reservation(const char* op, int key, const std::string& bytes, int (*fn)(Reservation*)) {
  Reservation* r = ObjectQueue::decodeAs<Reservation>(bytes);
  if (!r) {
    dprintfx(D_ALWAYS, "%s: the spooled reservation with key %d cannot be decoded\n", op, key);
    return false;
  }
  // The record number is the row's key; the record does not carry it.
  r->queueRecord(key);
  ObjectQueue::handOver(r, fn);
  return true;
}
}  // namespace

int ReservationQueue::store(Reservation& r) {
  const char* op = "ReservationQueue::store";
  std::string bytes;
  if (!encode(op, r, bytes)) return -1;
  if (r.queueRecord() > 0) return storeRecord(op, r.queueRecord(), r.id(), bytes);
  int key = 0;
  if (insertRecord(op, key, r.id(), bytes) != 0) return -1;
  // Set only after the insert succeeded, so a failed store leaves the reservation without a record
  // and the next store inserts again.
  r.queueRecord(key);
  return 0;
}

int ReservationQueue::update(Reservation& r) {
  const char* op = "ReservationQueue::update";
  if (r.queueRecord() <= 0) {
    dprintfx(D_ALWAYS, "%s: reservation %s was never stored\n", op, r.id().c_str());
    return -1;
  }
  std::string bytes;
  if (!encode(op, r, bytes)) return -1;
  return replaceRecord(op, r.queueRecord(), r.id(), bytes);
}

int ReservationQueue::remove(Reservation& r) {
  if (r.queueRecord() <= 0) return 0;
  return removeRecord("ReservationQueue::remove", r.queueRecord());
}

int ReservationQueue::scan(int (*fn)(Reservation*)) {
  int handed = 0;
  int rows = scanRecords("ReservationQueue::scan", [&](int key, const std::string& bytes) {
    if (hand_reservation("ReservationQueue::scan", key, bytes, fn)) ++handed;
  });
  // A row that does not decode is no error: 5 rows with 1 undecodable give 4.
  return rows < 0 ? -1 : handed;
}

int ReservationQueue::scan_old_spool(int (*fn)(Reservation*), int& id) {
  const char* op = "ReservationQueue::scan_old_spool";
  return scanOldRecords(
      op, "reservation_queue",
      [&](int, const std::string& bytes) {
        // Old records carry no number of this queue: the callback's store
        // gives each a new one.
        Reservation* r = ObjectQueue::decodeAs<Reservation>(bytes);
        if (!r) {
          dprintfx(D_ALWAYS, "%s: a reservation of the old spool cannot be decoded\n", op);
          return false;
        }
        r->queueRecord(0);
        ObjectQueue::handOver(r, fn);
        return true;
      },
      id);
}
