// SchedulerRegistrationOutboundTransaction (SchedulerRegistrationCmd 210)
// gives a scheduling daemon registrations of external schedulers: the list
// in ContextList fast-path form, then the action as an int
// (SCHEDULER_REGISTRATION_REPLACE: the receiver replaces its list; ADD;
// REMOVE), then the end of the record. No answer is read; a failed try is
// retried by the queue (the default reInit).
// Ownership: the list holds one reference on each registration, dropped
// with the transaction. Reference counted; the queue owns it once queued.
#pragma once

#include "config/SchedulerRegistration.h"
#include "net/OutboundTransAction.h"
#include "sdo/ContextList.h"

class SchedulerRegistrationOutboundTransaction : public OutboundTransAction {
 public:
  enum {
    SCHEDULER_REGISTRATION_REPLACE = 0,
    SCHEDULER_REGISTRATION_ADD = 1,
    SCHEDULER_REGISTRATION_REMOVE = 2
  };

  SchedulerRegistrationOutboundTransaction();
  ~SchedulerRegistrationOutboundTransaction() override;

  void set_thread_control() override;
  void do_command() override;

  void addSchedulerRegistration(SchedulerRegistration* reg);
  void action(int a) { _scheduler_registration_action = a; }
  int action() const { return _scheduler_registration_action; }
  int count() { return _scheduler_registrations.size(); }

 private:
  int _scheduler_registration_action = SCHEDULER_REGISTRATION_REPLACE;
  ContextList<SchedulerRegistration> _scheduler_registrations;
};
