/*
 * Carries a step's state change and, optionally, a block of usage words whose presence has_usage_
 * records. The tagged form leaves the usage field out when there is none; the fast form sends a
 * presence flag ahead of the words. Both receiving paths gather the words in a local array and
 * store them through usage(), so the block is replaced whole or not at all.
 */
#include "api/common/JobStateChangeRmEvent.h"

#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarJobStateChangeRmEventStepId, "CV_VarJobStateChangeRmEventStepId"},
    {CV_VarJobStateChangeRmEventState, "CV_VarJobStateChangeRmEventState"},
    {CV_VarJobStateChangeRmEventStateFlags, "CV_VarJobStateChangeRmEventStateFlags"},
    {CV_VarJobStateChangeRmEventCompletionDate, "CV_VarJobStateChangeRmEventCompletionDate"},
    {CV_VarJobStateChangeRmEventCompletionCode, "CV_VarJobStateChangeRmEventCompletionCode"},
    {CV_VarJobStateChangeRmEventRejectingMachine, "CV_VarJobStateChangeRmEventRejectingMachine"},
    {CV_VarJobStateChangeRmEventUsage, "CV_VarJobStateChangeRmEventUsage"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);
ContextRegistrar g_factory(CV_ResourceManagerJobStateChangeEventType, JobStateChangeRmEvent::createNew);
}  // namespace

// words must point to at least kUsageWords values. Copying and setting the flag together keeps the
// flag true only for a filled block.
void JobStateChangeRmEvent::usage(const int64_t* words) {
  for (int i = 0; i < kUsageWords; ++i) usage_[i] = words[i];
  has_usage_ = true;
}

int JobStateChangeRmEvent::encode(CvStream& s) {
  int ok = RmEvent::encode(s) && put_string(s, CV_VarJobStateChangeRmEventStepId, stepId) &&
           put_int(s, CV_VarJobStateChangeRmEventState, state) &&
           put_int(s, CV_VarJobStateChangeRmEventStateFlags, static_cast<int>(stateFlags)) &&
           put_int64(s, CV_VarJobStateChangeRmEventCompletionDate, completionDate) &&
           put_int(s, CV_VarJobStateChangeRmEventCompletionCode, completionCode) &&
           put_string(s, CV_VarJobStateChangeRmEventRejectingMachine, rejectingMachine);
  // Ends here with 0 after a failure, or with success when there is no usage to add.
  if (!ok || !has_usage_) return ok;
  auto* a = new ArrayElement;
  for (int i = 0; i < kUsageWords; ++i) a->append(Element::allocate_int64(usage_[i]));
  return put_field(s, CV_VarJobStateChangeRmEventUsage, a);
}

int JobStateChangeRmEvent::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarJobStateChangeRmEventStepId:
      return take_string(v, stepId);
    case CV_VarJobStateChangeRmEventState:
      return take_int(v, state);
    case CV_VarJobStateChangeRmEventStateFlags: {
      // The flags travel as a signed int; the cast back restores the same bits, so 0x80000000
      // arrives intact although it is negative on the way.
      int f = 0;
      if (!take_int(v, f)) return 0;
      stateFlags = static_cast<unsigned>(f);
      return 1;
    }
    case CV_VarJobStateChangeRmEventCompletionDate:
      return take_long(v, completionDate);
    case CV_VarJobStateChangeRmEventCompletionCode:
      return take_int(v, completionCode);
    case CV_VarJobStateChangeRmEventRejectingMachine:
      return take_string(v, rejectingMachine);
    case CV_VarJobStateChangeRmEventUsage: {
      // The type is checked first because the static_cast below checks nothing at run time.
      if (!v || v->type() != CV_ArrayType) return 0;
      auto* a = static_cast<ArrayElement*>(v);
      // A shorter or longer array is refused, since the words are known only by their index.
      if (a->count() != kUsageWords) return 0;
      int64_t words[kUsageWords];
      for (int i = 0; i < kUsageWords; ++i)
        if (!take_int64(a->at(i), words[i])) return 0;
      usage(words);
      return 1;
    }
    default:
      return RmEvent::do_insert(id, v);
  }
}

Element* JobStateChangeRmEvent::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarJobStateChangeRmEventStepId:
      return Element::allocate_string(stepId);
    case CV_VarJobStateChangeRmEventState:
      return Element::allocate_int(state);
    case CV_VarJobStateChangeRmEventStateFlags:
      return Element::allocate_int(static_cast<int>(stateFlags));
    case CV_VarJobStateChangeRmEventCompletionDate:
      return Element::allocate_int64(completionDate);
    case CV_VarJobStateChangeRmEventCompletionCode:
      return Element::allocate_int(completionCode);
    case CV_VarJobStateChangeRmEventRejectingMachine:
      return Element::allocate_string(rejectingMachine);
    case CV_VarJobStateChangeRmEventUsage: {
      // Null tells a caller that no usage was recorded, which differs from an array of zeros.
      if (!has_usage_) return nullptr;
      auto* a = new ArrayElement;
      for (int i = 0; i < kUsageWords; ++i) a->append(Element::allocate_int64(usage_[i]));
      return a;
    }
    default:
      return RmEvent::fetch(id);
  }
}

int JobStateChangeRmEvent::routeFastPathData(CvStream& s) {
  // The date goes through a 64-bit local, so its size on the wire does not depend on the width of
  // time_t.
  int64_t date = completionDate;
  int has = has_usage_ ? 1 : 0;
  // Both ends must keep this order, as no ids are sent. When decoding, values routed straight into
  // members stay changed if a later one fails; the date and the usage are set only after their own
  // checks.
  if (!(s.route(stepId) && s.route(state) && s.route(stateFlags) && s.route(date) &&
        s.route(completionCode) && s.route(rejectingMachine) && s.route(has)))
    return 0;
  if (s.decoding()) {
    // Another value, such as 7, cannot be a presence flag and is taken as corrupt input.
    if (has != 0 && has != 1) return 0;
    completionDate = static_cast<time_t>(date);
  }
  if (!has) {
    // Needed when the object already held usage: the old words remain in usage_, but encode and
    // fetch test the flag before they read them.
    if (s.decoding()) has_usage_ = false;
    return 1;
  }
  int64_t words[kUsageWords];
  for (int i = 0; i < kUsageWords; ++i) {
    // Loads the value to send; when decoding, route overwrites it with the one received.
    words[i] = usage_[i];
    if (!s.route(words[i])) return 0;
  }
  if (s.decoding()) usage(words);
  return 1;
}
