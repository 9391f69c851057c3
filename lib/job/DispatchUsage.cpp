/*
 * Routes, records and copies the usage of one dispatch. Static registration ties the type code to
 * a factory and the identifiers to their names. encode, decode and do_insert work on tagged
 * fields, while routeFastPath exchanges bare values in a fixed order. Each path that fills
 * event_usages takes one reference per event under the same label, and clearEvents gives those
 * references back, also at destruction.
 */
#include "job/DispatchUsage.h"

#include "job/FieldTable.h"

namespace {
const SpecificationName kNames[] = {
    {CV_DispatchUsageStarterUsage, "CV_DispatchUsageStarterUsage"},
    {CV_DispatchUsageStepUsage, "CV_DispatchUsageStepUsage"},
    {CV_DispatchUsageEventUsage, "CV_DispatchUsageEventUsage"},
};
SpecificationRegistrar g_names(kNames, 3);
struct TypeName {
  TypeName() { register_type_name(CV_DispatchUsageType, "DispatchUsage"); }
} g_type_name;
Context* make() {
  return new DispatchUsage;
}
ContextRegistrar g_reg(CV_DispatchUsageType, make);
const char kEncode[] = "virtual int DispatchUsage::encode(CvStream&)";
const char kLabel[] = "DispatchUsage";
}  // namespace

DispatchUsage::DispatchUsage() = default;

DispatchUsage::~DispatchUsage() {
  clearEvents();
}

void DispatchUsage::clearEvents() {
  model::release_objects(event_usages, kLabel);
}

int DispatchUsage::encode(CvStream& s) {
  return model::put_object(s, CV_DispatchUsageStarterUsage, starter_usage, kEncode) &&
         model::put_object(s, CV_DispatchUsageStepUsage, step_usage, kEncode) &&
         model::put_objects(s, CV_DispatchUsageEventUsage, event_usages, kEncode);
}

int DispatchUsage::decode(CV_Specification id, CvStream& s) {
  if (id == CV_DispatchUsageStarterUsage) return s.route(static_cast<Element&>(starter_usage));
  if (id == CV_DispatchUsageStepUsage) return s.route(static_cast<Element&>(step_usage));
  return Context::decode(id, s);
}

// An identifier other than the event list answers 1, so an unknown field is accepted and dropped;
// 0 is left for an event array that take_objects refuses, which keeps the old list.
int DispatchUsage::do_insert(CV_Specification id, Element* value) {
  if (id == CV_DispatchUsageEventUsage) return model::take_objects(value, event_usages, kLabel);
  return 1;
}

Element* DispatchUsage::fetch(CV_Specification id) {
  if (id == CV_DispatchUsageEventUsage) return model::make_objects(event_usages);
  return nullptr;
}

int DispatchUsage::routeFastPath(CvStream& s) {
  if (!starter_usage.routeFastPath(s) || !step_usage.routeFastPath(s)) return 0;
  int n = event_usages.size();
  if (!s.route(n)) return 0;
  if (!s.decoding()) {
    for (int i = 0; i < n; ++i)
      if (!event_usages[i]->routeFastPath(s)) return 0;
    return 1;
  }
  // The count came off the stream, so it is bounded before it drives allocation: -1 or anything
  // above maxWireCount ends the decode with the old events still listed.
  if (n < 0 || static_cast<unsigned>(n) > NetStream::maxWireCount()) return 0;
  Vector<EventUsage*> fresh(0, 5);
  for (int i = 0; i < n; ++i) {
    auto* e = new EventUsage;
    // The reference is taken and the object listed before its body is read, so a failure at the
    // third of five events lets release_objects drop all three made so far.
    e->get_ref(kLabel);
    fresh[i] = e;
    if (!e->routeFastPath(s)) {
      model::release_objects(fresh, kLabel);
      return 0;
    }
  }
  clearEvents();
  event_usages = fresh;
  return 1;
}

void DispatchUsage::update_usage(int event, const char* event_name, const Rusage& starter, const Rusage& step,
                                 int detail) {
  // The totals must be stored first, since update_event copies them from the members.
  starter_usage.assign(starter, true);
  step_usage.assign(step, true);
  if (detail) update_event(event, event_name, time(nullptr));
}

void DispatchUsage::update_event(int event, const char* event_name, time_t when) {
  auto* e = new EventUsage(event, string(event_name), when);
  e->starter_usage.assign(starter_usage, true);
  e->step_usage.assign(step_usage, true);
  e->get_ref(kLabel);
  event_usages.insert(e);
}

void DispatchUsage::assign(const DispatchUsage& other) {
  if (&other == this) return;
  starter_usage.assign(other.starter_usage, true);
  step_usage.assign(other.step_usage, true);
  Vector<EventUsage*> fresh(0, 5);
  for (int i = 0; i < other.event_usages.size(); ++i) {
    EventUsage* src = const_cast<Vector<EventUsage*>&>(other.event_usages)[i];
    if (!src) continue;
    auto* e = new EventUsage;
    e->assign(*src);
    e->get_ref(kLabel);
    fresh.insert(e);
  }
  // The old events are released only once every copy exists; the references taken above then pass
  // to event_usages with the pointers.
  clearEvents();
  event_usages = fresh;
}
