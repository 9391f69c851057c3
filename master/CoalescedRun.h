// CoalescedRun runs one job (the master's configurator run) for callers on
// many threads, one run at a time. request() returns once a run that began
// after the call has ended; a caller that arrives while a run is under way
// waits for that run to end and for the next, which one of the waiting
// callers starts and which serves every caller waiting by then. So two runs
// never overlap, and a burst of requests costs at most the run under way
// and one more.
//
// Waiting gives the framework's thread control up (Thread::BlockingSection)
// and holds no lock of the caller's; the run itself goes with the control
// as the caller had it. Thread-safe. A run that throws ends as one that
// returned (the exception goes on to its caller; the callers it served
// return). The object must outlive every request.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class CoalescedRun {
 public:
  CoalescedRun() = default;
  CoalescedRun(const CoalescedRun&) = delete;
  CoalescedRun& operator=(const CoalescedRun&) = delete;

  // Runs run(), or waits for a run that begins after this call. waiting()
  // is called (with no lock held) once when the caller has to wait for a
  // run under way.
  void request(const std::function<void()>& run, const std::function<void()>& waiting = {});

 private:
  std::mutex lock_;  // guards what follows
  std::condition_variable ended_;
  bool running_ = false;
  uint64_t arrived_ = 0;  // requests so far
  uint64_t served_ = 0;   // requests up to this one have had their run
};
