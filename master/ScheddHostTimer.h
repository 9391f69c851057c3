// ScheddHostTimer: the fetch timer of the active scheduling daemon list.
// Each expiry hands one new GetActiveScheddsOutboundTransaction (14) to the
// list's queue (the current resource manager's) and doubles the interval up
// to 600,000 ms: started at 5,000 ms it fires after 5, 10, 20, 40, 80, 160
// and 320 s, then every 600 s. A run asked for by fetchNow (a wake-up) sends
// a fetch too but leaves the back-off where it is, so a wake-up right after
// a start is followed by the 5 s expiry.
//
// The action runs on the timer's own thread with the framework's thread
// control (lock_needed answers 1). The interval is written by the action
// and by update_interval (atomic). The destructor stops the timer and waits
// for a running action before the list it points at can go.
#pragma once

#include <atomic>

#include "thread/IntervalTimer.h"

class ActiveScheddList;

class ScheddHostTimer : public IntervalTimer {
 public:
  explicit ScheddHostTimer(ActiveScheddList& list);
  ~ScheddHostTimer() override;

  int lock_needed() override { return 1; }
  void IntervalAction() override;
  // A fetch at once that does not advance the back-off.
  void fetchNow();
  // Sets the interval (0 stops) and forgets a wake-up that has not run: one
  // left over from before a stop would keep the next expiry's back-off.
  void restart(int ms);

  // The interval that follows ms: twice it, at most 600,000 ms; a value
  // above 599,999 stays.
  static int nextInterval(int ms);

 private:
  ActiveScheddList& list_;
  std::atomic<bool> woken_{false};
};
