// Event is a waitable one-shot event posted with a code. wait() blocks until
// the event is posted and gives the code; every waiter is woken. An event that
// is destroyed unposted is first posted with -1, so no waiter hangs.
// Thread-safe.
#pragma once

#include <condition_variable>
#include <mutex>

#include "thread/Semaphore.h"

class Event : public SynchronizationEvent {
 public:
  Event();
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // A timer expiry: posts with 0 unless the event is already posted.
  void post_ready() override;
  // Posts with code (replacing an earlier code) and wakes every waiter.
  void do_post(int code);
  // do_post under event_sem.
  void post(int code);
  int wait();
  // Waits at most ms milliseconds: 1 with *code set when posted, 0 on time-out.
  int wait(int ms, int* code);
  void reset();
  int is_posted();

  Semaphore event_sem;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int code_ = 0;
  int posted_ = 0;
  int waiters_ = 0;  // the destructor waits until they have left
};
