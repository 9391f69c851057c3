// RmdEventInboundTransaction (RmApiEventCmd 203): a job event from a
// scheduling daemon's event delivery. Request: the event's object type code
// (int), then the event in fast-path form; answer: the int 0 once the event
// is read. The event is then applied to the job table: a job added, deleted
// (not while a step of it runs), replaced (all jobs after a reset), a step
// replaced or its state changed, a job's scheduling host changed. Other
// event types are acknowledged and dropped; an event that cannot be read or
// acknowledged is dropped unapplied. After the all-jobs event the memory
// freed by the replaced jobs and the event is given back to the system.
// Only cluster daemons are heard (ScheddTransAction). Keeps the framework's
// thread control.
#pragma once

#include "ScheddTransAction.h"

class RmEvent;

class RmdEventInboundTransaction : public ScheddTransAction {
 public:
  void do_command() override;

  // Applies a read event to the daemon's job table.
  static void apply(RmEvent* event);
};
