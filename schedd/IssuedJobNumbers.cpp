/*
 * Keeps the issued numbers in one list in issue order, with two indexes of iterators into it, by
 * number and by uid. issue, claim and size each take the mutex and drop expired entries first.
 * Every removal goes through dropLocked, which keeps the list and both indexes in step.
 */
#include "IssuedJobNumbers.h"

#include <time.h>

#include <algorithm>

int64_t IssuedJobNumbers::monotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

// A limit of 0 is raised to 1: with a capacity of 0, the loop in issue would try to drop the front
// of an empty list.
IssuedJobNumbers::IssuedJobNumbers(Limits limits, Clock clock)
    : limits_{std::max<size_t>(limits.capacity, 1), std::max<size_t>(limits.per_uid, 1), limits.lifetime_s},
      clock_(clock ? clock : &monotonicSeconds) {}

void IssuedJobNumbers::issue(int number, int64_t uid) {
  std::lock_guard<std::mutex> g(lock_);
  int64_t now = clock_();
  expireLocked(now);
  auto known = by_number_.find(number);
  if (known != by_number_.end()) dropLocked(known->second);
  auto mine = by_uid_.find(uid);
  // dropLocked erases the uid's entry together with its last number, which invalidates mine, so
  // the uid is looked up again after each drop.
  while (mine != by_uid_.end() && mine->second.size() >= limits_.per_uid) {
    dropLocked(mine->second.front());
    mine = by_uid_.find(uid);
  }
  while (order_.size() >= limits_.capacity) dropLocked(order_.begin());
  auto it = order_.insert(order_.end(), Issue{number, uid, now});
  by_number_[number] = it;
  by_uid_[uid].push_back(it);
}

IssuedJobNumbers::Claim IssuedJobNumbers::claim(int number, int64_t uid) {
  std::lock_guard<std::mutex> g(lock_);
  expireLocked(clock_());
  auto known = by_number_.find(number);
  if (known == by_number_.end()) return NOT_ISSUED;
  if (known->second->uid != uid) return ISSUED_TO_OTHER;
  dropLocked(known->second);
  return CLAIMED;
}

size_t IssuedJobNumbers::size() {
  std::lock_guard<std::mutex> g(lock_);
  expireLocked(clock_());
  return order_.size();
}

// With a lifetime of 3600, a number issued at second 100 is still kept at 3699 and dropped at
// 3700.
void IssuedJobNumbers::expireLocked(int64_t now) {
  // The list is in issue order, so the expired numbers are at its front.
  while (!order_.empty() && now - order_.front().when >= limits_.lifetime_s) dropLocked(order_.begin());
}

void IssuedJobNumbers::dropLocked(Order::iterator it) {
  auto mine = by_uid_.find(it->uid);
  if (mine != by_uid_.end()) {
    // Mostly the front: numbers are used, and dropped, about in the order
    // they were handed out.
    std::deque<Order::iterator>& q = mine->second;
    auto at = std::find(q.begin(), q.end(), it);
    if (at != q.end()) q.erase(at);
    if (q.empty()) by_uid_.erase(mine);
  }
  by_number_.erase(it->number);
  // Comes last because uid and number are read through it, and this frees the node.
  order_.erase(it);
}
