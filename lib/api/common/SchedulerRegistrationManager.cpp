/*
 * Maps each event to the registrations that want it and passes it to a queue per destination.
 * queueEvent filters with wants, deliver checks the address and wraps the event in a transaction,
 * and queueFor finds or makes the queue. The operations here that change the list end in
 * pruneQueues, which compares queues_ with registrations_ and drops the queues left without a
 * registration. The list must therefore be in its final state before pruneQueues runs. Both
 * containers rely on the caller holding the lock.
 */
#include "api/common/SchedulerRegistrationManager.h"

#include "api/common/RmEvent.h"
#include "api/common/RmEventOutboundTransaction.h"
#include "net/MachineQueue.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
// An event meant for one scheduler goes to that scheduler's registration
// only; a registration without id (the resource manager's own) takes all.
bool wants(const SchedulerRegistration* r, const RmEvent* e) {
  // An event for "s1" goes to the registrations "s1" and "" but not to "s2"; an event with an
  // empty id goes to all three.
  return e->schedulerId().empty() || r->scheduler_id().empty() ||
         strcmpx(r->scheduler_id().c_str(), e->schedulerId().c_str()) == 0;
}
}  // namespace

SchedulerRegistrationManager::SchedulerRegistrationManager() : lock_(1, 0, Semaphore::SEM_DEFAULT) {
  registrations_.notOwner();
  registrations_.donotLocate();
}

SchedulerRegistrationManager::~SchedulerRegistrationManager() {
  // With the list emptied first, pruneQueues finds no destination named and shuts down and
  // releases every queue.
  registrations_.clearList();
  pruneQueues();
}

// Removes the first match only and leaves the queues alone, so the caller decides when to prune.
// addSchedulerRegistration keeps ids unique this way, while replaceSchedulerRegistrations takes
// its list as it comes.
bool SchedulerRegistrationManager::unlist(const string& id) {
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  for (SchedulerRegistration* r = registrations_.next(c); r; r = registrations_.next(c)) {
    if (strcmpx(r->scheduler_id().c_str(), id.c_str()) == 0) {
      registrations_.delete_next(c);
      return true;
    }
  }
  return false;
}

int SchedulerRegistrationManager::addSchedulerRegistration(SchedulerRegistration* reg) {
  if (!reg) return 0;
  // Not the virtual remove: a subclass's persistent remove is a change of
  // its own. The queues are looked at once the new one is listed, so that
  // a registration renewed for the same destination keeps its queue.
  unlist(reg->scheduler_id());
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  registrations_.insert_last(reg, c);
  // A scheduler that moves from host a to host b loses the queue to a here, with the events still
  // in it, unless another registration names a.
  pruneQueues();
  return 1;
}

bool SchedulerRegistrationManager::removeSchedulerRegistration(const string& id) {
  bool removed = unlist(id);
  if (removed) pruneQueues();
  return removed;
}

void SchedulerRegistrationManager::replaceSchedulerRegistrations(ContextList<SchedulerRegistration>& list) {
  // The persistent subclass reloads its file through here before every
  // change: destinations that stay must not lose what is queued for them.
  registrations_.clearList();
  registrations_.transfer(list);
  pruneQueues();
}

void SchedulerRegistrationManager::destroySchedulerRegistrations() {
  registrations_.clearList();
  pruneQueues();
}

SchedulerRegistration* SchedulerRegistrationManager::getSchedulerRegistration(const string& id) {
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  for (SchedulerRegistration* r = registrations_.next(c); r; r = registrations_.next(c))
    if (strcmpx(r->scheduler_id().c_str(), id.c_str()) == 0) return r;
  return nullptr;
}

// f gets the list's own pointer; to keep it after the lock is released, f must take a reference.
void SchedulerRegistrationManager::forEach(const std::function<void(SchedulerRegistration*)>& f) {
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  for (SchedulerRegistration* r = registrations_.next(c); r; r = registrations_.next(c)) f(r);
}

void SchedulerRegistrationManager::queueEvent(RmEvent* event) {
  if (!event) return;
  const char* fn = __PRETTY_FUNCTION__;
  // The event arrives without a reference. This one keeps it alive through the loop, and dropping
  // it on return frees an event that nobody took.
  Ref<RmEvent> held(event, fn);
  int queued = 0;
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  for (SchedulerRegistration* r = registrations_.next(c); r; r = registrations_.next(c)) {
    if (!wants(r, event)) continue;
    deliver(event, r);
    // Counts matching registrations, not successful deliveries: one that deliver turns down for a
    // bad port still suppresses the message below.
    ++queued;
  }
  if (!queued)
    dprintfx(D_FULLDEBUG, "%s: no registered scheduler takes the %s (scheduler id \"%s\").\n", fn,
             event->eventName(), event->schedulerId().c_str());
}

void SchedulerRegistrationManager::queueEventTo(RmEvent* event, SchedulerRegistration* reg) {
  if (!event) return;
  // Taken before reg is tested, so that the event is released even when reg is null.
  Ref<RmEvent> held(event, __PRETTY_FUNCTION__);
  if (reg) deliver(event, reg);
}

void SchedulerRegistrationManager::deliver(RmEvent* event, SchedulerRegistration* reg) {
  const char* fn = __PRETTY_FUNCTION__;
  const string& host = reg->scheduler_hostname();
  int port = reg->scheduler_port();
  if (host.empty() || port <= 0 || port > 65535) {
    dprintfx(
        D_ALWAYS,
        "%s: the %s is not delivered to scheduler \"%s\": its host name \"%s\" or port %d is not usable.\n",
        fn, event->eventName(), reg->scheduler_id().c_str(), host.c_str(), port);
    return;
  }
  MachineQueue* q = queueFor(host, port);
  // When enQueue refuses, the transaction ends with t on return and gives up its reference on the
  // event.
  Ref<RmEventOutboundTransaction> t(new RmEventOutboundTransaction(event, host, port), fn);
  if (q->enQueue(t.get()))
    dprintfx(D_FULLDEBUG, "%s: %s queued for scheduler \"%s\" on %s port %d.\n", fn, event->eventName(),
             reg->scheduler_id().c_str(), host.c_str(), port);
  else
    dprintfx(D_ALWAYS, "%s: the queue to %s port %d is shut down; the %s for scheduler \"%s\" is dropped.\n",
             fn, host.c_str(), port, event->eventName(), reg->scheduler_id().c_str());
}

// Hosts are compared as given, without a lookup, so two names of one machine get two queues and no
// common order.
MachineQueue* SchedulerRegistrationManager::queueFor(const string& host, int port) {
  for (Destination& d : queues_)
    if (d.port == port && strcmpx(d.host.c_str(), host.c_str()) == 0) return d.queue;
  // The constructor's reference is the manager's.
  auto* q = new MachineQueue(host.c_str(), port, SockStream, AfInet);
  // The times are read only here; a queue keeps those it was made with until it is pruned and made
  // again.
  q->setRetryDelay(first_retry_ms_, max_retry_ms_);
  q->setConnectTimeout(connect_timeout_ms_);
  queues_.push_back(Destination{host, port, q});
  return q;
}

void SchedulerRegistrationManager::pruneQueues() {
  // i advances only past a queue that stays, because erase moves the next one into its place. With
  // queues a, b, c and b unnamed, b goes at i = 1 and c is examined next at the same index.
  for (size_t i = 0; i < queues_.size();) {
    Destination& d = queues_[i];
    bool named = false;
    ContextList<SchedulerRegistration>::cursor_t c = nullptr;
    for (SchedulerRegistration* r = registrations_.next(c); r && !named; r = registrations_.next(c))
      named = r->namesDestination(d.host, d.port);
    if (named) {
      ++i;
      continue;
    }
    dprintfx(D_FULLDEBUG, "%s: no registration names %s port %d any more; its event queue is shut down.\n",
             __PRETTY_FUNCTION__, d.host.c_str(), d.port);
    // shutdown only stops the worker; it does not wait for a send under way.
    d.queue->shutdown();
    // Gives back the constructor's reference. It has to come before the erase, after which d no
    // longer refers to this entry.
    d.queue->rel_ref();
    queues_.erase(queues_.begin() + static_cast<long>(i));
  }
}

void SchedulerRegistrationManager::setDeliveryTimes(int first_retry_ms, int max_retry_ms,
                                                    int connect_timeout_ms) {
  first_retry_ms_ = first_retry_ms;
  max_retry_ms_ = max_retry_ms;
  connect_timeout_ms_ = connect_timeout_ms;
}

void SchedulerRegistrationManager::lock(const char* label, const char* function) {
  // __LINE__ is this line for every caller, so only the function and label tell callers apart in a
  // trace.
  traced_lock_write(lock_, function, __LINE__, label);
}

void SchedulerRegistrationManager::unlock(const char* label, const char* function) {
  traced_unlock(lock_, function, __LINE__, label);
}
