/*
 * Answers a notice that a scheduler's event queue has failed by queuing one up event to that
 * scheduler and marking its stored registration disabled. The received registration is only
 * compared with the stored one and does not replace it; do_command reads it before taking the
 * registrations lock, so a slow sender does not hold up that lock.
 */
#include "EventQueueDisabledInboundTransaction.h"

#include "ResMgrDaemon.h"
#include "api/common/ResourceManagerUpRmEvent.h"
#include "api/common/SchedulerRegistrationsGuard.h"
#include "config/SchedulerRegistration.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

EventQueueDisabledInboundTransaction::EventQueueDisabledInboundTransaction()
    : _scheduler_registration(SchedulerRegistration::createNew()) {
  _scheduler_registration->get_ref(__PRETTY_FUNCTION__);
}

EventQueueDisabledInboundTransaction::~EventQueueDisabledInboundTransaction() {
  _scheduler_registration->rel_ref(__PRETTY_FUNCTION__);
}

void EventQueueDisabledInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->decode();
  // The record is skipped only after the registration was read; either step failing leaves status
  // 0 and the stored registrations untouched.
  status = _scheduler_registration->routeFastPath(*stream) && stream->skiprecord();
  if (!status) {
    dprintfx(D_ALWAYS, "%s: unable to receive scheduler_registration data\n", fn);
    return;
  }
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!d) return;
  SchedulerRegistrationsGuard registrationsHold(d->registrations(), "scheduler_registrations", fn);
  disable(d->registrations(), *_scheduler_registration);
}

// Equal registration times pass: with 100 stored, a notice of 100 or 120 queues the event, while
// one of 90 returns false. Clearing event_queue_enabled at the end makes a repeated notice fail
// the same test. An unknown id is logged, while an empty one that is not stored returns false
// without a message.
bool EventQueueDisabledInboundTransaction::disable(SchedulerRegistrationManager& registrations,
                                                   const SchedulerRegistration& received) {
  const string& id = received.scheduler_id();
  SchedulerRegistration* stored = registrations.getSchedulerRegistration(id);
  if (!stored) {
    if (!id.empty())
      dprintfx(D_ALWAYS,
               "ERROR: EventQueueDisabledInboundTransaction::do_command(): Scheduler registration \"%s\" is "
               "not found in RMD. Possibly, RMD spool is not on NFS.\n",
               id.c_str());
    return false;
  }
  // An older registration of the same id is not the one whose queue failed.
  if (received.registration_time() < stored->registration_time() || !stored->event_queue_enabled)
    return false;
  dprintfx(D_ALWAYS,
           "EventQueueDisabledInboundTransaction::do_command(): Starting ResourceMananagerUpRmEvent to "
           "re-establish contact.\n");
  auto* event = new ResourceManagerUpRmEvent;
  event->schedulerId(id);
  registrations.queueEventTo(event, stored);
  stored->event_queue_enabled = 0;
  dprintfx(D_ALWAYS,
           "EventQueueDisabledInboundTransaction::do_command(): Event queue for scheduler %s on %s has been "
           "disabled.\n",
           id.c_str(), stored->scheduler_hostname().c_str());
  return true;
}
