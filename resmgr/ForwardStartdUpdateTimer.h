// ForwardStartdUpdateTimer paces the forwarding of execution-daemon changes
// (ResMgrDaemon::forwardStartdUpdateInfo): it runs every second and
// whenever a report wakes it. A report sets _need_update and clears
// _can_update; the run it wakes only sets _can_update again, and the
// forwarding happens at the first later run that finds no newer report, so
// a burst of reports makes one forwarding. The flags are plain atomics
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

 private:
  ResMgrDaemon* daemon_;
};
