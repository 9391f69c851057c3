// ForwardStartdUpdateTimer paces the forwarding of execution-daemon changes
// (ResMgrDaemon::forwardStartdUpdateInfo): it runs every second and
// whenever a report wakes it. A report sets _need_update and clears
// _can_update; the run it wakes only sets _can_update again, and the
// forwarding happens at the first later run that finds no newer report, so
// a burst of reports makes one forwarding. Reports that keep coming (every
// execution daemon reporting each second, or a large cluster) would put it
// off for ever: a forwarding due for kLongestDelayMs is made at the next
// run whatever came since (a machine found down waits no longer than that
// to reach the central manager). The flags are plain atomics
// written by transaction threads and this timer's thread; a lost update only
// delays or repeats a forwarding. The action runs on the timer's own thread
// without the thread control. The daemon owns the timer and stops it
// before it goes.
#pragma once

#include "thread/IntervalTimer.h"

class ResMgrDaemon;

class ForwardStartdUpdateTimer : public IntervalTimer {
 public:
  explicit ForwardStartdUpdateTimer(ResMgrDaemon* daemon) : daemon_(daemon) {}
  ~ForwardStartdUpdateTimer() override;
  int lock_needed() override { return 0; }
  void IntervalAction() override;
  // One run at now_ms on nowMs()'s clock (tests give the time).
  void runAt(long long now_ms);
  // Milliseconds of a steady clock: the time a forwarding became due.
  static long long nowMs();
  static constexpr long long kLongestDelayMs = 3000;

 private:
  ResMgrDaemon* daemon_;
};
