/*
 * Moves a reservation's six routed fields to and from streams and single elements. encode,
 * do_insert and fetch all work from the table kFields, while routeFastPath names the same fields
 * by hand, so a new field has to be added in both places. File-scope objects register the names
 * and the factory during static initialisation.
 */
#include "reservation/Reservation.h"

#include "job/FieldTable.h"

namespace {
using model::Field;
const Field<Reservation> kFields[] = {
    {CV_VarReservationId, "CV_VarReservationId", &Reservation::_id},
    {CV_VarReservationActualEndTime, "CV_VarReservationActualEndTime", &Reservation::_actual_end_time},
    {CV_VarReservationRecurring, "CV_VarReservationRecurring", &Reservation::_recurring, 0, 1},
    {CV_VarReservationRecurringFirstStart, "CV_VarReservationRecurringFirstStart",
     &Reservation::_first_start},
    {CV_VarReservationRecurringPeriod, "CV_VarReservationRecurringPeriod", &Reservation::_period},
    {CV_VarReservationExpiration, "CV_VarReservationExpiration", &Reservation::_expiration},
};
constexpr int kCount = sizeof kFields / sizeof kFields[0];
// g_names stands after kFields because objects of one file are initialised in the order of their
// declaration, and this constructor reads the table.
struct Names {
  Names() {
    model::register_field_names(kFields, kCount);
    register_type_name(CV_ReservationType, "Reservation");
  }
} g_names;
Context* make() {
  return new Reservation;
}
ContextRegistrar g_reg(CV_ReservationType, make);
const char kEncode[] = "virtual int Reservation::encode(CvStream&)";
}  // namespace

int Reservation::encode(CvStream& s) {
  return model::put_fields(s, *this, kFields, kCount, kEncode);
}

int Reservation::do_insert(CV_Specification id, Element* value) {
  int r = model::take_field(*this, kFields, kCount, id, value);
  // A negative result of take_field becomes 1; zero and positive results pass through unchanged.
  return r < 0 ? 1 : r;
}

Element* Reservation::fetch(CV_Specification id) {
  return model::fetch_field(*this, kFields, kCount, id);
}

int Reservation::routeFastPath(CvStream& s) {
  // The order is the wire format, and && stops at the first field that fails.
  return s.route(_id) && s.route(_actual_end_time) && s.route(_recurring) && s.route(_first_start) &&
         s.route(_period) && s.route(_expiration);
}

void Reservation::recurring(const RecurringSchedule& schedule, time_t expiration) {
  _recurring = schedule.period() > 0 ? 1 : 0;
  _first_start = schedule.firstStart();
  _period = schedule.period();
  // Relies on _recurring as set above: with period 0 an expiration of 500 is stored as -1.
  _expiration = _recurring ? expiration : -1;
}

string& Reservation::to_string(string& out) {
  out = string("Reservation ") + _id + ": actual end time " + string::format("%ld", (long)_actual_end_time) +
        ", queue record " + string::format("%d", _queue_record);
  return out;
}
