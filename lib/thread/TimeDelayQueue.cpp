#include "thread/TimeDelayQueue.h"

#include <sys/time.h>

#include <vector>

namespace {
// The queue looks at its items at least this often, so that a far due time
// needs no huge interval and a change of the system clock is noticed.
constexpr time_t kMaxWaitSeconds = 3600;
}  // namespace

bool TimeDelayQueue::Order::operator()(const Entry& a, const Entry& b) const {
  if (a.when != b.when) return a.when < b.when;
  if (compare && a.item != b.item) {
    int c = compare(a.item, b.item);
    if (c != 0) return c < 0;
  }
  return a.seq < b.seq;
}

TimeDelayQueue::TimeDelayQueue(Compare compare, int mode) : IntervalTimer(mode), items_(Order{compare}) {}

TimeDelayQueue::~TimeDelayQueue() {
  {
    std::lock_guard<std::mutex> g(m_);
    stopped_ = true;
  }
  IntervalTimer::update_interval(0);
  wait_till_inactive();
  std::lock_guard<std::mutex> g(m_);
  index_.clear();
  items_.clear();
}

void TimeDelayQueue::update_interval(int ms) {
  std::lock_guard<std::mutex> g(m_);
  if (ms <= 0) {
    stopped_ = true;
    IntervalTimer::update_interval(0);
    return;
  }
  stopped_ = false;
  rearm_locked();
}

void TimeDelayQueue::rearm_locked() {
  if (stopped_) return;
  if (items_.empty()) {
    IntervalTimer::update_interval(0);
    return;
  }
  timeval now;
  gettimeofday(&now, nullptr);
  const time_t when = items_.begin()->when;
  long ms;
  if (when <= now.tv_sec)
    ms = 1;
  else if (when - now.tv_sec > kMaxWaitSeconds)
    ms = kMaxWaitSeconds * 1000L;
  else
    ms = static_cast<long>(when - now.tv_sec) * 1000L - now.tv_usec / 1000;
  if (ms < 1) ms = 1;
  IntervalTimer::update_interval(static_cast<int>(ms));
}

void TimeDelayQueue::IntervalAction() {
  timeval now;
  gettimeofday(&now, nullptr);
  std::vector<Entry> due;
  {
    std::lock_guard<std::mutex> g(m_);
    if (stopped_) return;
    for (const Entry& e : items_) {
      if (e.when > now.tv_sec) break;
      due.push_back(e);
    }
  }
  for (const Entry& e : due) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (stopped_) return;
      // Taken out or queued again for another time since the list was made.
      auto f = index_.find(e.item);
      if (f == index_.end() || f->second->seq != e.seq) continue;
    }
    process(e.item);
    {
      std::lock_guard<std::mutex> g(m_);
      auto f = index_.find(e.item);
      if (f != index_.end() && f->second->seq == e.seq) {
        items_.erase(f->second);
        index_.erase(f);
      }
    }
  }
  std::lock_guard<std::mutex> g(m_);
  rearm_locked();
}

void TimeDelayQueue::enqueue(Context* item) {
  if (!item) return;
  // Outside the queue lock: a subclass may lock the item to read its time.
  set_timestamp(item);
  const time_t when = get_timestamp(item);
  std::lock_guard<std::mutex> g(m_);
  auto f = index_.find(item);
  if (f != index_.end()) {
    items_.erase(f->second);
    index_.erase(f);
  }
  auto it = items_.insert(Entry{when, next_seq_++, item}).first;
  index_.emplace(item, it);
  // A later item leaves the timer armed for the earlier head.
  if (it == items_.begin()) rearm_locked();
}

int TimeDelayQueue::dequeue(Context* item) {
  std::lock_guard<std::mutex> g(m_);
  auto f = index_.find(item);
  if (f == index_.end()) return 0;
  items_.erase(f->second);
  index_.erase(f);
  return 1;
}

std::vector<Context*> TimeDelayQueue::take_all() {
  std::lock_guard<std::mutex> g(m_);
  std::vector<Context*> out;
  out.reserve(items_.size());
  for (const Entry& e : items_) out.push_back(e.item);
  index_.clear();
  items_.clear();
  return out;
}
