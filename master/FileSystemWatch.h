// FileSystemWatch is what one configuration pass gives the file-system
// monitor: the period, the twelve bounds and the directories to watch, and
// the making of the monitors from them. restart_fs_monitor() is the whole
// pass as the master runs it (Master::start_fs_monitor calls it): it
// retires the running timer and answers the one that replaces it.
//
// Directories: the log directory always; the saved-logs directory while
// saving logs is on; the spool where the scheduling daemon runs; the execute
// directory where the execution daemon runs; the directory part of the job
// and reservation history files where the scheduling daemon runs and ACCT
// has A_ON or A_RES. An empty directory is not watched.
//
// Not thread-safe: run by the configuration pass, which holds the
// Configuration lock (exclusively at a reconfiguration).
#pragma once

#include <cstdint>

#include "FileSystemMonitor.h"
#include "util/String.h"

class CvCluster;
class FileSystemActions;
class FileSystemIntervalTimer;

struct FileSystemWatch {
  // Bounds: low and high of one threshold kind.
  struct Bounds {
    int64_t low = 0;
    int64_t high = 0;
  };

  int interval = 0;  // minutes; below 1 nothing is watched
  Bounds size_notify, size_suspend, size_terminate;
  Bounds inode_notify, inode_suspend, inode_terminate;
  string log, savelogs, spool, execute, history, reservation_history;

  // startd_here / schedd_here: the local machine's startd_runs_here and
  // schedd_runs_here.
  static FileSystemWatch fromCluster(const CvCluster& c, int startd_here, int schedd_here);
  // The path up to and including its last '/', or "." without one.
  static string directoryPart(const string& path);

  // Debugs the period and the twelve bounds (fn: the caller's name).
  void logBounds(const char* fn) const;
  // The monitors of the directories, with their thresholds and flags: the
  // size monitors, then the inode monitors. actions must outlive them.
  FileSystemMonitorList buildMonitors(FileSystemActions* actions, StatFsFunction query = ::statfs) const;
};

// The configuration pass of the monitor (fn: the caller's name, for the
// messages). Without a cluster configuration it logs and answers running,
// untouched. Otherwise a running timer is retired at once (none of its
// checks runs after this) and handed to a thread of its own that waits for
// its last check and deletes it (when that thread cannot start, the
// framework logs it and the old timer is left, stopped); then, with a period of at
// least a minute, the new timer is made (its first check runs before this
// returns) and answered; else null.
FileSystemIntervalTimer* restart_fs_monitor(FileSystemIntervalTimer* running, FileSystemActions* actions,
                                            const char* fn);
