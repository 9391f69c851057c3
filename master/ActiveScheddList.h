// ActiveScheddList: the active scheduling daemons as the central manager's
// holder keeps them: the machines the resource manager named (fetched with
// GetActiveScheddsCmd 14 on a timer that starts at 5 s and backs off to
// 10 minutes), and the public ones of them answered to GetScheddListTx (15),
// rotated so that successive askers see a different one first.
//
// The machine pointers are records of the framework's machine table. The
// list and its cursor are guarded by "Active schedd list lock", taken
// alone (never with the Configuration lock held exclusive by this thread
// while another waits for it). start/stop/wakeup only set the timer.
// getActivePublicSchedds hands out a new vector the caller deletes (empty,
// never null, when no public machine is known).
#pragma once

#include "util/SimpleVector.h"
#include "util/String.h"

class CvMachine;

class ActiveScheddList {
 public:
  ActiveScheddList();
  ~ActiveScheddList();
  ActiveScheddList(const ActiveScheddList&) = delete;
  ActiveScheddList& operator=(const ActiveScheddList&) = delete;

  // The fetch timer: 5000 ms (the back-off starts again), stopped, or its
  // next action now.
  void start();
  void stop();
  void wakeup();
  // Replaces the list by a copy of list (same order, same machines).
  void setActiveSchedds(SimpleVector<CvMachine*>& list);
  // The public machines' names in answer order; moves the cursor.
  Vector<string>* getActivePublicSchedds();
};
