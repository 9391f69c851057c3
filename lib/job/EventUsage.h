// EventUsage is the usage recorded at one accounting event of a dispatch
// (a checkpoint, a vacate, an operator's accounting request): the event's
// code, name and time with the step's and the starter's usage at that moment.
// Reference counted: the dispatch usage that lists it holds one reference.
// Not thread-safe: its dispatch usage's owner guards it.
#pragma once

#include <ctime>

#include "job/Rusage.h"
#include "sdo/Context.h"

constexpr int CV_EventUsageType = 21;

constexpr CV_Specification CV_VarEventUsageCode = 34001;
constexpr CV_Specification CV_VarEventUsageName = 34002;
constexpr CV_Specification CV_VarEventUsageTime = 34003;
constexpr CV_Specification CV_VarEventUsageStarterUsage = 34004;
constexpr CV_Specification CV_VarEventUsageStepUsage = 34005;

class EventUsage : public Context {
 public:
  EventUsage() = default;
  EventUsage(int code, const string& name, time_t when);
  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_EventUsageType); }
  const char* type_name() const override { return "EventUsage"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  int routeFastPath(CvStream& s) override;

  // Copies code, name, time and both usages of other.
  void assign(const EventUsage& other);

  int event_code = 0;
  string event_name;
  time_t event_time = 0;
  Rusage starter_usage;
  Rusage step_usage;
};
