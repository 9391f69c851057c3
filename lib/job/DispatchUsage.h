// DispatchUsage is the usage of one dispatch of a step on one machine: the
// starter's and the step's usage, the usages recorded at accounting events
// and, on the execution side, the usage file it is written to. A new one has
// both usages zero, no events and no usage file.
//
// Reference counted: each status and machine usage that holds it holds one
// reference; the last rel_ref deletes it. It holds one reference on each of
// its event usages. The usage file is not owned and never travels.
// Not thread-safe: the step that owns the dispatch guards it.
#pragma once

#include <ctime>

#include "job/EventUsage.h"
#include "job/Rusage.h"
#include "sdo/Context.h"
#include "util/SimpleVector.h"

class UsageFile;

constexpr CV_Specification CV_DispatchUsageStarterUsage = 9001;
constexpr CV_Specification CV_DispatchUsageStepUsage = 9002;
constexpr CV_Specification CV_DispatchUsageEventUsage = 9003;

class DispatchUsage : public Context {
 public:
  DispatchUsage();
  ~DispatchUsage() override;
  CV_Type sub_type() const override { return CV_DispatchUsageType; }
  const char* type_name() const override { return "DispatchUsage"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  int routeFastPath(CvStream& s) override;

  // Takes the latest totals of the dispatch; with detail nonzero the event is
  // also recorded with copies of both usages, stamped now.
  void update_usage(int event, const char* event_name, const Rusage& starter, const Rusage& step, int detail);
  // Records an accounting event with the current totals.
  void update_event(int event, const char* event_name, time_t when);
  // Replaces this usage's totals and events by copies of other's.
  void assign(const DispatchUsage& other);
  // The same as assign: a duplicate that shares nothing with other.
  void dup(const DispatchUsage& other) { assign(other); }
  void clearEvents();

  int eventCount() const { return event_usages.size(); }
  EventUsage* event(int i) { return (i >= 0 && i < event_usages.size()) ? event_usages[i] : nullptr; }

  Rusage starter_usage;
  Rusage step_usage;
  Vector<EventUsage*> event_usages{0, 5};
  UsageFile* usage_file = nullptr;
};
