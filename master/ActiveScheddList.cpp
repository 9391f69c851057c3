/*
 * Holds the machines with active schedds and answers the names of the public ones, starting one
 * further at each call. sendFetch queues a transaction that is given this object, and
 * setActiveSchedds replaces the list. The hosts and the cursor are guarded by active_schedd_lock,
 * and each listed machine carries one reference taken for the list.
 */
#include "ActiveScheddList.h"

#include "GetActiveScheddsOutboundTransaction.h"
#include "Master.h"
#include "config/CvMachine.h"
#include "thread/LockTrace.h"
#include "util/Ref.h"

namespace {
const char* const kLockLabel = "Active schedd list lock";
const char* const kRefLabel = "active schedd list";
}  // namespace

ActiveScheddList::ActiveScheddList()
    : ActiveScheddList([](OutboundTransAction* t) {
        // Without a Master nothing is queued and the result is 0.
        return Master::theMaster ? Master::theMaster->queueResourceManager(t) : 0;
      }) {}

ActiveScheddList::ActiveScheddList(Queue queue)
    : queue_(std::move(queue)), active_schedd_lock(1, 0, Semaphore::SEM_DEFAULT), timer_(*this) {}

ActiveScheddList::~ActiveScheddList() {
  stop();
  // The timer was given this object, so it must be inactive before the hosts and members go.
  timer_.wait_till_inactive();
  TracedLock g(active_schedd_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kLockLabel);
  releaseHosts();
}

void ActiveScheddList::start() {
  timer_.restart(5000);
}

void ActiveScheddList::stop() {
  timer_.restart(0);
}

void ActiveScheddList::wakeup() {
  timer_.fetchNow();
}

void ActiveScheddList::sendFetch() {
  // The handle keeps the transaction alive during the call below and then drops its own reference.
  Ref<GetActiveScheddsOutboundTransaction> fetch(new GetActiveScheddsOutboundTransaction(*this),
                                                 __PRETTY_FUNCTION__);
  queue_(fetch.get());
}

// Needs the write lock held by the caller. References are released first, as clear drops the
// pointers.
void ActiveScheddList::releaseHosts() {
  for (int i = 0; i < active_schedd_hosts.size(); ++i) active_schedd_hosts[i]->rel_ref(kRefLabel);
  active_schedd_hosts.clear();
}

void ActiveScheddList::setActiveSchedds(SimpleVector<CvMachine*>& list) {
  // References for the new list first: the same machine may be in both.
  for (int i = 0; i < list.size(); ++i) list[i]->get_ref(kRefLabel);
  TracedLock g(active_schedd_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kLockLabel);
  releaseHosts();
  for (int i = 0; i < list.size(); ++i) active_schedd_hosts.insert(list[i]);
}

Vector<string>* ActiveScheddList::getActivePublicSchedds() {
  auto* out = new Vector<string>(0, 5);
  // A write lock although this reads the hosts, because the cursor is moved too.
  TracedLock g(active_schedd_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kLockLabel);
  const int n = active_schedd_hosts.size();
  // With 3 hosts, cursor 0 starts at 1, while cursor 2 wraps to 0; so does a cursor left past the
  // end of a shorter list.
  const int start = active_schedd_cursor + 1 < n ? active_schedd_cursor + 1 : 0;
  int first = -1;
  for (int k = 0; k < n && first < 0; ++k) {
    const int i = (start + k) % n;
    if (active_schedd_hosts[i]->is_public_schedd()) first = i;
  }
  // Becomes -1 if no host is public, which makes the next call start at 0.
  active_schedd_cursor = first;
  if (first < 0) return out;
  // With three public hosts and first = 1 the order is 1, 2, 0.
  for (int k = 0; k < n; ++k) {
    CvMachine* m = active_schedd_hosts[(first + k) % n];
    if (m->is_public_schedd()) out->insert(string(m->name()));
  }
  return out;
}

int ActiveScheddList::cursor() {
  TracedLock g(active_schedd_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kLockLabel);
  return active_schedd_cursor;
}

std::vector<string> ActiveScheddList::names() {
  TracedLock g(active_schedd_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, kLockLabel);
  std::vector<string> out;
  for (int i = 0; i < active_schedd_hosts.size(); ++i) out.push_back(string(active_schedd_hosts[i]->name()));
  return out;
}
