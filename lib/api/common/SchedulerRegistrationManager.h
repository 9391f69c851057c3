// SchedulerRegistrationManager keeps the external schedulers registered for
// events: an ordered list of SchedulerRegistration objects (one reference
// held on each) under the lock "scheduler_registrations", and the delivery
// of events to them (queueEvent).
//
// Delivery: an event goes to every registration whose scheduler id matches
// it (the event's id empty, the registration's id empty, or the two equal)
// as an RmEventOutboundTransaction queued to the registration's host name
// and port. The manager owns one MachineQueue per (host, port); events for
// one destination leave in the order they were queued. A queue lives while
// some registration names its destination: when the last such registration
// is removed, replaced by one that points elsewhere, or destroyed (and in
// the destructor) the queue is shut down and what it still holds is
// dropped. A registration without host name or port gets nothing (logged).
// queueEvent never waits for the network: the queues' threads connect and
// send, and a failed delivery is retried a few times, then given up.
//
// Locking: callers hold the lock (lock()/unlock(), traced with the label they
// give) for write around every call; the manager takes no lock itself.
// Ownership: getSchedulerRegistration hands out no reference of its own (the
// list's keeps it alive while the lock is held). queueEvent takes the event
// over: callers hand it a new event (no reference held) and do not use it
// afterwards; each transaction holds a reference of its own, and the event
// goes with the last of them (at once when no registration matches).
// Subclasses (the resource manager's persistent one) override the change
// operations.
#pragma once

#include <functional>
#include <vector>

#include "config/SchedulerRegistration.h"
#include "sdo/ContextList.h"
#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"

class MachineQueue;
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
  // list is left empty. Destinations still named keep their queues.
  virtual void replaceSchedulerRegistrations(ContextList<SchedulerRegistration>& list);
  virtual void destroySchedulerRegistrations();
  // The registration of that id, or null.
  SchedulerRegistration* getSchedulerRegistration(const string& id);
  void forEach(const std::function<void(SchedulerRegistration*)>& f);
  int count() { return registrations_.size(); }
  ContextList<SchedulerRegistration>& registrationList() { return registrations_; }

  // Delivers the event to the matching registrations (see above).
  virtual void queueEvent(RmEvent* event);
  // Delivers the event to reg alone, whatever its scheduler id; the event is
  // taken over as by queueEvent.
  void queueEventTo(RmEvent* event, SchedulerRegistration* reg);

  // Retry delays of the queues made from now on (the queue's doubling
  // delay, first_ms up to max_ms) and their connect timeout.
  void setDeliveryTimes(int first_retry_ms, int max_retry_ms, int connect_timeout_ms);
  // Destinations that have a queue now.
  int queueCount() const { return static_cast<int>(queues_.size()); }

  void lock(const char* label, const char* function) ACQUIRE(lock_);
  void unlock(const char* label, const char* function) RELEASE(lock_);

 protected:
  // Queues the event to reg alone: queueEvent calls it for each matching
  // registration, queueEventTo for the one it is given. The caller
  // holds a reference on the event for the call; a delivery that keeps the
  // event takes one of its own.
  virtual void deliver(RmEvent* event, SchedulerRegistration* reg);

  Semaphore lock_;
  // The scoped guard names the lock in its attributes.
  friend class SchedulerRegistrationsGuard;
  ContextList<SchedulerRegistration> registrations_;

 private:
  struct Destination {
    string host;
    int port;
    MachineQueue* queue;  // one reference held
  };

  MachineQueue* queueFor(const string& host, int port);
  // Shuts down the queues of destinations no registration names any more.
  void pruneQueues();
  bool unlist(const string& id);

  std::vector<Destination> queues_;
  int first_retry_ms_ = 1000;
  int max_retry_ms_ = 60000;
  int connect_timeout_ms_ = 10000;
};
