// RegionUpdateTimer is the region manager's region information tick: each
// run checks whether the daemon has lost its parent (check_orphan) and then
// queues a sign of life (208) to the resource manager
// (RegMgrDaemon::updateRegionInfo). Its period is set by the daemon's
// parameter read. Runs on the timer's own thread; the daemon outlives it.
#pragma once

#include "thread/IntervalTimer.h"

class RegMgrDaemon;

class RegionUpdateTimer : public IntervalTimer {
 public:
  explicit RegionUpdateTimer(RegMgrDaemon* daemon) : IntervalTimer(1), daemon_(daemon) {}
  ~RegionUpdateTimer() override;
  void IntervalAction() override;

 private:
  RegMgrDaemon* daemon_;
};
