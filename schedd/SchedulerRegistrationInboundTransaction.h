// SchedulerRegistrationInboundTransaction (SchedulerRegistrationCmd 210,
// from the resource manager) changes the external schedulers registered
// with this daemon: a list of registrations in ContextList fast-path form,
// then the action as an int, in one record; nothing is answered.
//   SCHEDULER_REGISTRATION_REPLACE  every registration goes, then as ADD;
//   SCHEDULER_REGISTRATION_ADD      each listed registration is added (one
//       of the same scheduler id is replaced) and given, in an
//       AllJobsRmEvent of its own, the daemon's jobs that concern it: those
//       without scheduler id or with its id, every job for a registration
//       without id. An empty event is not sent;
//   SCHEDULER_REGISTRATION_REMOVE   each listed scheduler id is removed;
//   any other value is logged and changes nothing.
// A list or action that cannot be read changes nothing either.
//
// Only a cluster daemon (the resource manager) may change registrations:
// any other peer is refused by the filter.
// Locks: the job tree lock (shared) for REPLACE and ADD, then the
// "scheduler_registrations" lock (write) for the whole change; the order of
// KmDaemon::doDeleteJob, which queues its event under the tree lock.
// Keeps the framework's thread control. The received list holds one
// reference on each registration until the transaction goes.
#pragma once

#include "config/SchedulerRegistration.h"
#include "fwork/InboundTransAction.h"
#include "sdo/ContextList.h"

class KmDaemon;

class SchedulerRegistrationInboundTransaction : public InboundTransAction {
 public:
  enum {
    SCHEDULER_REGISTRATION_REPLACE = 0,
    SCHEDULER_REGISTRATION_ADD = 1,
    SCHEDULER_REGISTRATION_REMOVE = 2
  };

  SchedulerRegistrationInboundTransaction();
  ~SchedulerRegistrationInboundTransaction() override;

  int commandFilter() override;
  void do_command() override;

  // "SCHEDULER_REGISTRATION_ADD", ...; "UNKNOWN" for other values.
  static const char* actionName(int action);

 private:
  // REQUIRES: the tree lock (shared) and the registrations' lock (write).
  void addRegistrations(KmDaemon* d);

  int _scheduler_registrations_action = -1;
  ContextList<SchedulerRegistration> _scheduler_registrations;
};
