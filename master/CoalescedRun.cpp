#include "CoalescedRun.h"

#include "thread/Thread.h"

void CoalescedRun::request(const std::function<void()>& run, const std::function<void()>& waiting) {
  std::unique_lock<std::mutex> g(lock_);
  const uint64_t mine = ++arrived_;
  bool told = false;
  while (served_ < mine) {
    if (!running_) {
      // Every request that has arrived by now is served by this run.
      running_ = true;
      const uint64_t covers = arrived_;
      g.unlock();
      struct Ended {
        CoalescedRun& r;
        uint64_t covers;
        ~Ended() {
          std::lock_guard<std::mutex> h(r.lock_);
          r.running_ = false;
          if (r.served_ < covers) r.served_ = covers;
          r.ended_.notify_all();
        }
      } ended{*this, covers};
      run();
      return;
    }
    if (!told && waiting) {
      told = true;
      g.unlock();
      waiting();
      g.lock();
      continue;
    }
    // The lock is given back before the control is taken again, so that a
    // thread that holds the control never waits for it.
    g.unlock();
    {
      Thread::BlockingSection released;
      std::unique_lock<std::mutex> w(lock_);
      ended_.wait(w, [&] { return !running_ || served_ >= mine; });
    }
    g.lock();
  }
}
