/*
 * Moves one event record over a stream or into another record. The plain fields go through the
 * kFields table, which encode, do_insert and fetch share, while the two usages are member objects
 * that encode and decode handle by identifier. routeFastPath uses neither the table nor
 * identifiers and routes the bare values.
 */
#include "job/EventUsage.h"

#include "job/FieldTable.h"

namespace {
using model::Field;
const Field<EventUsage> kFields[] = {
    {CV_VarEventUsageCode, "CV_VarEventUsageCode", &EventUsage::event_code},
    {CV_VarEventUsageName, "CV_VarEventUsageName", &EventUsage::event_name},
    {CV_VarEventUsageTime, "CV_VarEventUsageTime", &EventUsage::event_time},
};
// Derived from the table, so a new entry is encoded, stored, fetched and named without touching a
// count. routeFastPath and assign list their fields by hand and need the new one added.
constexpr int kCount = sizeof kFields / sizeof kFields[0];
const SpecificationName kObjectNames[] = {
    {CV_VarEventUsageStarterUsage, "CV_VarEventUsageStarterUsage"},
    {CV_VarEventUsageStepUsage, "CV_VarEventUsageStepUsage"},
};
struct Names {
  Names() {
    model::register_field_names(kFields, kCount);
    register_specification_names(kObjectNames, 2);
    register_type_name(CV_EventUsageType, "EventUsage");
  }
} g_names;
Context* make() {
  return new EventUsage;
}
ContextRegistrar g_reg(CV_EventUsageType, make);
const char kEncode[] = "virtual int EventUsage::encode(CvStream&)";
}  // namespace

EventUsage::EventUsage(int code, const string& name, time_t when)
    : event_code(code), event_name(name), event_time(when) {}

int EventUsage::encode(CvStream& s) {
  return model::put_fields(s, *this, kFields, kCount, kEncode) &&
         model::put_object(s, CV_VarEventUsageStarterUsage, starter_usage, kEncode) &&
         model::put_object(s, CV_VarEventUsageStepUsage, step_usage, kEncode);
}

int EventUsage::decode(CV_Specification id, CvStream& s) {
  if (id == CV_VarEventUsageStarterUsage) return s.route(static_cast<Element&>(starter_usage));
  if (id == CV_VarEventUsageStepUsage) return s.route(static_cast<Element&>(step_usage));
  return Context::decode(id, s);
}

int EventUsage::do_insert(CV_Specification id, Element* value) {
  int r = model::take_field(*this, kFields, kCount, id, value);
  // take_field answers -1 for an identifier outside the table, which becomes 1 so the field is
  // skipped; 0, a value of the wrong kind, stays a failure.
  return r < 0 ? 1 : r;
}

Element* EventUsage::fetch(CV_Specification id) {
  return model::fetch_field(*this, kFields, kCount, id);
}

int EventUsage::routeFastPath(CvStream& s) {
  // No identifiers travel here, so both ends must keep this exact order; the first failure stops
  // the rest.
  return s.route(event_code) && s.route(event_name) && s.route(event_time) &&
         starter_usage.routeFastPath(s) && step_usage.routeFastPath(s);
}

void EventUsage::assign(const EventUsage& other) {
  event_code = other.event_code;
  event_name = other.event_name;
  event_time = other.event_time;
  starter_usage.assign(other.starter_usage, true);
  step_usage.assign(other.step_usage, true);
}
