// TimeDelayQueue is an interval timer that holds Context items until each
// one's time has come and then hands it to process(item), earliest first.
// A subclass supplies get_timestamp(item), the item's due time as a time_t
// (seconds since the epoch on the system clock; an item is due once that
// second has begun), set_timestamp(item), called by enqueue before the time
// is read (for a queue that stamps its items; many do nothing), and
// process(item).
//
// Order: by due time; items due in the same second by the comparison
// function given at construction (negative: the first argument comes first),
// and otherwise in the order they were queued. The due time is read once, when
// the item is queued; queue it again to change it.
//
// Working: the queue keeps its timer armed for the earliest item (waking at
// least hourly), and its action, run on the timer's thread with the thread
// control held (lock_needed() is 1), calls process once for each item due at
// that moment, in order. process is called with the item still queued and may
// take it out itself (dequeue answers 1 then) or queue it again for a later
// time; an item it leaves queued is taken out after it returns, so every due
// item is handed over exactly once. update_interval(0) stops the queue (items
// stay, nothing is processed) and a positive update_interval starts it again;
// the interval itself comes from the items.
//
// Ownership: the queue stores pointers only. The caller keeps an item alive
// while it is queued and dequeues it before it goes; the queue never touches
// an item except through the virtual operations and the comparison function.
//
// Thread safety: enqueue, dequeue and update_interval may be called from any
// thread, process() included; no queue lock is held while the virtual
// operations run (the comparison function runs under it and must only
// compare). A subclass stops the queue in its own destructor
// (update_interval(0); wait_till_inactive();) before its own members go;
// process must not delete the queue itself.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "thread/IntervalTimer.h"

class Context;

class TimeDelayQueue : public IntervalTimer {
 public:
  using Compare = int (*)(Context*, Context*);

  explicit TimeDelayQueue(Compare compare = nullptr, int mode = 0);
  ~TimeDelayQueue() override;

  void update_interval(int ms) override;
  int lock_needed() override { return 1; }
  void IntervalAction() override;

  virtual void set_timestamp(Context* item) = 0;
  virtual time_t get_timestamp(Context* item) = 0;
  // Answers 0 by convention; the result is not used by the queue.
  virtual int process(Context* item) = 0;

  // Queues item (null is ignored); an item already queued moves to its new time.
  void enqueue(Context* item);
  // Takes item out: 1 when it was queued, 0 otherwise.
  int dequeue(Context* item);

 protected:
  // Takes every item out and hands them back in queue order: for a subclass
  // that holds its items, to let them go once the queue is stopped.
  std::vector<Context*> take_all();

 private:
  struct Entry {
    time_t when;
    std::uint64_t seq;
    Context* item;
  };
  struct Order {
    Compare compare;
    bool operator()(const Entry& a, const Entry& b) const;
  };
  using Store = std::set<Entry, Order>;

  // REQUIRES: m_ is held.
  void rearm_locked();

  std::mutex m_;  // guards everything below
  Store items_;
  std::unordered_map<Context*, Store::iterator> index_;
  std::uint64_t next_seq_ = 0;
  bool stopped_ = false;
};
