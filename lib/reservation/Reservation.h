// Reservation is an advance reservation of machines as the scheduling daemon
// keeps it: its id text, its actual end time, whether it recurs (and then its
// schedule and the end of its recurrence, -1 for none) and the number of its
// record in the reservation spool queue (0 until the queue has stored it). The
// reservation's own rules (occurrences, bindings, synchronisation) belong to
// the daemon that keeps the reservations.
//
// Reference counted (Context): each holder (the reservation tree, a
// transaction) takes a reference; the last release deletes it.
// Thread safety: the fields are guarded by the reservation lock (lock()),
// which callers take around changes; routing reads them unlocked.
#pragma once

#include <ctime>

#include "reservation/RecurringSchedule.h"
#include "sdo/Context.h"
#include "thread/Semaphore.h"

constexpr CV_Specification CV_VarReservationId = 100001;
constexpr CV_Specification CV_VarReservationActualEndTime = 100002;
constexpr CV_Specification CV_VarReservationRecurring = 100003;
constexpr CV_Specification CV_VarReservationRecurringFirstStart = 100004;
constexpr CV_Specification CV_VarReservationRecurringPeriod = 100005;
constexpr CV_Specification CV_VarReservationExpiration = 100006;

class Reservation : public Context {
 public:
  Reservation() = default;
  explicit Reservation(const string& id) : _id(id) {}
  CV_Type sub_type() const override { return CV_ReservationType; }
  const char* type_name() const override { return "Reservation"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  int routeFastPath(CvStream& s) override;
  string& to_string(string& out) override;

  const string& id() const { return _id; }
  void id(const string& i) { _id = i; }
  time_t actualEndTime() const { return _actual_end_time; }
  void actualEndTime(time_t t) { _actual_end_time = t; }
  bool isRecurring() const { return _recurring != 0; }
  // Makes the reservation recur on schedule until expiration (-1: for
  // ever); a schedule without a positive period makes it one-time again.
  void recurring(const RecurringSchedule& schedule, time_t expiration);
  RecurringSchedule schedule() const { return RecurringSchedule(_first_start, _period); }
  // The end of the recurrence: no occurrence after it; -1 for none.
  time_t expiration() const { return _expiration; }
  // The reservation's record in the reservation queue (0: not stored); kept
  // by the queue, not routed.
  int queueRecord() const { return _queue_record; }
  void queueRecord(int r) { _queue_record = r; }
  Semaphore& lock() { return _lock; }

  string _id;
  time_t _actual_end_time = 0;
  int _recurring = 0;
  time_t _first_start = 0;
  int _period = 0;
  time_t _expiration = -1;

 private:
  int _queue_record = 0;
  Semaphore _lock;
};
