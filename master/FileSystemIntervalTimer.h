// FileSystemIntervalTimer runs the file-system monitors: once at once, on
// the constructing thread (the configuration pass), then every interval on
// the timer's own thread, each check with the framework's thread control
// given up. Size monitors come before inode monitors, each group in
// creation order, as the list gives them.
//
// Ownership: the timer owns its monitors (and through them their
// thresholds) and deletes them when it goes, after it has stopped and no
// check runs any more. A replaced timer is deleted on a thread of its own
// through destroy(void*), so the configuration pass does not wait for a
// running check. Thread-safe as IntervalTimer is; the monitors are touched
// only by the check that runs. The timer's own checks hold the Configuration
// lock shared, as the first one's caller does: what the thresholds do reads
// the cluster configuration, and a reconfiguration (which replaces this
// timer under the lock held exclusive) never overlaps a check.
#pragma once

#include <atomic>

#include "FileSystemMonitor.h"
#include "thread/IntervalTimer.h"

class FileSystemIntervalTimer : public IntervalTimer {
 public:
  // minutes: the period (above 0); the first check runs before this returns.
  FileSystemIntervalTimer(FileSystemMonitorList monitors, int minutes);
  ~FileSystemIntervalTimer() override;

  // Checks every monitor in order.
  void work();
  // A check on the timer's thread, under the shared Configuration lock.
  void IntervalAction() override;
  // Stops the timer without waiting for a running check: no check starts
  // after it, and one waiting for the Configuration lock runs nothing. The
  // configuration pass calls it on the timer it replaces, under the lock,
  // so the old monitors are never checked again; shutdown calls it too.
  void retire();
  // Retires the timer, waits for a running check, then deletes the timer.
  void destroy();
  // Thread entry: destroy() of the timer given.
  static void destroy(void* timer);

  // The period in milliseconds (at most INT_MAX).
  int intervalMs() const { return _interval; }
  const FileSystemMonitorList& monitors() const { return _monitors; }

 private:
  int _interval;
  std::atomic<bool> _retired{false};
  FileSystemMonitorList _monitors;
};
