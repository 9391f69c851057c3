// FairShare holds the process-wide fair-share switches of the scheduling
// daemon: whether fair-share scheduling is on, and the fair-share interval
// (seconds) agreed with the central manager. Off and 0 until set.
// Thread-safe: each value is read and written atomically; the two are
// independent of each other.
#pragma once

#include <atomic>

class FairShare {
 public:
  FairShare() = delete;

  static bool isOn() { return on_.load(); }
  static void setOn(bool on) { on_.store(on); }
  static int fair_share_interval() { return interval_.load(); }
  static void set_fair_share_interval(int seconds) { interval_.store(seconds); }

 private:
  static std::atomic<bool> on_;
  static std::atomic<int> interval_;
};
