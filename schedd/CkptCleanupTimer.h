// CkptCleanupTimer runs the administrator's checkpoint file clean-up program
// (CKPT_CLEANUP_PROGRAM) every CKPT_CLEANUP_INTERVAL seconds on the list of
// checkpoint files of ended steps, "<spool>/ckpt_file_list". Each run moves
// the list aside to a private copy "<list>_XXXXXX" under the daemon's
// ckpt_cleanup_lock, runs the program on the copy without any lock (so the
// recording of new names never waits for a clean-up) and appends what the
// program left in the copy back to the list, to be retried next time.
//
// The program runs as the product account (CorvaProcess), with arguments
// [program, private copy, interval]; its output is logged. The private copy
// is handed to the product account so that the program can rewrite it; the
// daemon itself never changes its effective user for this. A program path
// without a '/' never runs.
//
// Built stopped (mode 0, interval 0); KmDaemon::init_wakeup_timers sets the
// interval and wakes it for an immediate first run. The action runs on the
// timer's own thread; it works on KmDaemon::theKmDaemon and takes
// ckpt_cleanup_lock (exclusive) only around the list's rename and copy.
#pragma once

#include "thread/IntervalTimer.h"
#include "util/String.h"

class CkptCleanupTimer : public IntervalTimer {
 public:
  CkptCleanupTimer() : IntervalTimer(0) {}
  ~CkptCleanupTimer() override;
  void IntervalAction() override;
  // Appends the whole content of tmp_list to active_list (made as
  // openCkptFileList makes it when missing) under ckpt_cleanup_lock. A private copy that is a symbolic
  // link is not read. Failures are logged; the lock is always released.
  void copyList(const string& active_list, const string& tmp_list);
};
