// EventQueueDisabledInboundTransaction (EventQueueDisabledCmd 225): the
// event delivery of an external scheduler tells the resource manager that
// the scheduler's event queue was disabled. The request is the scheduler's
// registration in fast-path form; nothing is answered.
//
// Under "scheduler_registrations" (write) the stored registration of that
// scheduler id is looked up. One that is stored, not newer than the
// received one (by registration time) and whose event queue is still
// enabled gets one ResourceManagerUpRmEvent, queued to it alone, and its
// event queue is marked disabled: later notices for it change nothing until
// a new registration replaces it. A notice for an id that is not stored is
// logged. The notice only re-sends an up event to where an administrator
// registered the scheduler, so any sender is heard.
//
// _scheduler_registration is the transaction's own (one reference held,
// released with the transaction). Keeps the framework's thread control.
#pragma once

#include "fwork/InboundTransAction.h"

class SchedulerRegistration;
class SchedulerRegistrationManager;

class EventQueueDisabledInboundTransaction : public InboundTransAction {
 public:
  EventQueueDisabledInboundTransaction();
  ~EventQueueDisabledInboundTransaction() override;

  void do_command() override;

  // Applies a received registration to the stored ones of registrations.
  // REQUIRES: the "scheduler_registrations" lock held for write. Answers
  // true when an up event was queued.
  static bool disable(SchedulerRegistrationManager& registrations, const SchedulerRegistration& received);

 private:
  SchedulerRegistration* _scheduler_registration;
};
