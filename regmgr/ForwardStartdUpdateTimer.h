// ForwardStartdUpdateTimer paces the region manager's forwards to the
// resource manager (RegMgrDaemon::forwardStartdUpdateInfo): it runs every
// second and whenever a full update or a down declaration wakes it. An
// update makes a forward due and the current tick not quiet
// (RegMgrDaemon::startdUpdated); a run that finds the tick not quiet only
// marks it quiet, and the forward goes at the first run that finds it due
// and the tick before it quiet, so a burst of updates makes one forward.
// The flags live in the daemon (plain atomics written by transaction
// threads and the timers' threads; a lost write only delays or repeats a
// forward). The action runs on the timer's own thread without the thread
// control. The daemon owns the timer and stops it before it goes.
#pragma once

#include "thread/IntervalTimer.h"

class RegMgrDaemon;

class ForwardStartdUpdateTimer : public IntervalTimer {
 public:
  explicit ForwardStartdUpdateTimer(RegMgrDaemon* daemon) : IntervalTimer(1), daemon_(daemon) {}
  ~ForwardStartdUpdateTimer() override;
  void IntervalAction() override;

 private:
  RegMgrDaemon* daemon_;
};
