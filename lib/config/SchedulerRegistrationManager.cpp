/*
 * Holds the registrations in one list that is searched linearly by scheduler id, with each walk
 * starting from a null cursor. Adding removes the old entry before appending, so a scheduler that
 * registers again moves to the end. The methods that touch the list rely on the caller's lock.
 */
#include "config/SchedulerRegistrationManager.h"

#include "api/common/RmEvent.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

SchedulerRegistrationManager::SchedulerRegistrationManager() : lock_(1, 0, Semaphore::SEM_DEFAULT) {
  registrations_.notOwner();
  registrations_.donotLocate();
}

SchedulerRegistrationManager::~SchedulerRegistrationManager() { registrations_.clearList(); }

// A null reg answers 0 and changes nothing. If reg itself is already listed, the list's reference
// goes before the new one is taken, so the caller needs its own.
int SchedulerRegistrationManager::addSchedulerRegistration(SchedulerRegistration* reg) {
  if (!reg) return 0;
  // Not the virtual remove: a subclass's persistent remove is a change of
  // its own.
  SchedulerRegistrationManager::removeSchedulerRegistration(reg->scheduler_id());
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  registrations_.insert_last(reg, c);
  return 1;
}

bool SchedulerRegistrationManager::removeSchedulerRegistration(const string& id) {
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  for (SchedulerRegistration* r = registrations_.next(c); r; r = registrations_.next(c)) {
    if (strcmpx(r->scheduler_id().c_str(), id.c_str()) == 0) {
      // The walk ends here, so the cursor is not used after the deletion.
      registrations_.delete_next(c);
      return true;
    }
  }
  return false;
}

// The virtual destroy runs first, so a subclass's override takes part. Passing registrationList()
// itself would empty it before the transfer.
void SchedulerRegistrationManager::replaceSchedulerRegistrations(ContextList<SchedulerRegistration>& list) {
  destroySchedulerRegistrations();
  registrations_.transfer(list);
}

void SchedulerRegistrationManager::destroySchedulerRegistrations() { registrations_.clearList(); }

SchedulerRegistration* SchedulerRegistrationManager::getSchedulerRegistration(const string& id) {
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  for (SchedulerRegistration* r = registrations_.next(c); r; r = registrations_.next(c))
    if (strcmpx(r->scheduler_id().c_str(), id.c_str()) == 0) return r;
  return nullptr;
}

void SchedulerRegistrationManager::forEach(const std::function<void(SchedulerRegistration*)>& f) {
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  for (SchedulerRegistration* r = registrations_.next(c); r; r = registrations_.next(c)) f(r);
}

void SchedulerRegistrationManager::queueEvent(RmEvent* event) {
  if (!event) return;
  dprintfx(D_FULLDEBUG, "%s: %s not delivered: event delivery to registered schedulers is not available.\n",
           __PRETTY_FUNCTION__, event->eventName());
  // Taking and releasing a reference disposes of an event nobody else holds: a count of 0 goes to
  // 1 and back to 0. The name is logged before this, while the event still exists.
  event->get_ref(__PRETTY_FUNCTION__);
  event->rel_ref(__PRETTY_FUNCTION__);
}

void SchedulerRegistrationManager::lock(const char* label, const char* function) {
  // __LINE__ is this line for every caller, so only label and function tell callers apart in the
  // trace.
  traced_lock_write(lock_, function, __LINE__, label);
}

void SchedulerRegistrationManager::unlock(const char* label, const char* function) {
  traced_unlock(lock_, function, __LINE__, label);
}
