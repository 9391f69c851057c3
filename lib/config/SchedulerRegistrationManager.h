// SchedulerRegistrationManager keeps the external schedulers registered for
// events: an ordered list of SchedulerRegistration objects (one reference
// held on each) under the lock "scheduler_registrations", and the entry
// through which events for them are handed over (queueEvent).
//
// Event delivery to the registered schedulers is not built yet: queueEvent
// takes the event over, logs that it was not delivered and drops it.
//
// Locking: callers hold the lock (lock()/unlock(), traced with the label they
// give) for write around every call; the manager takes no lock itself.
// Ownership: getSchedulerRegistration hands out no reference of its own (the
// list's keeps it alive while the lock is held); queueEvent owns the event
// from the call on. Subclasses (the resource manager's persistent one)
// override the change operations.
#pragma once

#include <functional>

#include "config/SchedulerRegistration.h"
#include "sdo/ContextList.h"
#include "thread/Semaphore.h"

class RmEvent;

class SchedulerRegistrationManager {
 public:
  SchedulerRegistrationManager();
  virtual ~SchedulerRegistrationManager();
  SchedulerRegistrationManager(const SchedulerRegistrationManager&) = delete;
  SchedulerRegistrationManager& operator=(const SchedulerRegistrationManager&) = delete;

  // Appends reg (taking a reference); a registration with the same scheduler
  // id is replaced by it. Answers 1 when added.
  virtual int addSchedulerRegistration(SchedulerRegistration* reg);
  // true when a registration of that id was removed.
  virtual bool removeSchedulerRegistration(const string& id);
  // Empties the list, then moves every element of list into it in order;
  // list is left empty.
  virtual void replaceSchedulerRegistrations(ContextList<SchedulerRegistration>& list);
  virtual void destroySchedulerRegistrations();
  // The registration of that id, or null.
  SchedulerRegistration* getSchedulerRegistration(const string& id);
  void forEach(const std::function<void(SchedulerRegistration*)>& f);
  int count() { return registrations_.size(); }
  ContextList<SchedulerRegistration>& registrationList() { return registrations_; }

  // Takes the event over (see above).
  virtual void queueEvent(RmEvent* event);

  void lock(const char* label, const char* function);
  void unlock(const char* label, const char* function);

 protected:
  Semaphore lock_;
  ContextList<SchedulerRegistration> registrations_;
};
