// ActiveScheddList: the active scheduling daemons as the master keeps them:
// the machines the resource manager named (fetched with GetActiveScheddsCmd
// 14 on a timer that starts at 5 s and backs off to 10 minutes), and the
// public ones of them answered to GetScheddListTx (15), rotated so that
// successive askers see a different one first.
//
// The machines are records of the framework's machine table; the list holds
// one reference on each while it names it (released when the list is
// replaced or goes), so a pointer never dangles. The list and its cursor are
// guarded by "Active schedd list lock", taken alone; the rotation moves the
// cursor under the write hold, so two answers built at once never lose a
// move. The public flag is read from the machine's configuration, which a
// transaction reads under the Configuration lock shared.
// start/stop/wakeup only set the timer. getActivePublicSchedds hands out a
// new vector the caller deletes (empty, never null, when no public machine
// is known).
//
// The fetches go to the queue given at construction (by default the
// master's queue to the current resource manager, which owns them from
// then on). The destructor stops the timer and waits for its action; the
// list must outlive the queues that may still run one of its fetches (the
// master's member does: it lives as long as the process).
#pragma once

#include <functional>
#include <vector>

#include "ScheddHostTimer.h"
#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class CvMachine;
class OutboundTransAction;

class ActiveScheddList {
 public:
  // queue: hands a fetch to its queue; nonzero when queued (the queue then
  // holds its own reference).
  using Queue = std::function<int(OutboundTransAction*)>;
  ActiveScheddList();
  explicit ActiveScheddList(Queue queue);
  ~ActiveScheddList();
  ActiveScheddList(const ActiveScheddList&) = delete;
  ActiveScheddList& operator=(const ActiveScheddList&) = delete;

  // The fetch timer: 5000 ms (the back-off starts again), stopped, or a
  // fetch now (the back-off stays).
  void start();
  void stop();
  void wakeup();
  // Replaces the list by a copy of list (same order, same machines).
  void setActiveSchedds(SimpleVector<CvMachine*>& list);
  // The public machines' names in answer order; moves the cursor.
  Vector<string>* getActivePublicSchedds();

  // One fetch handed to the queue (the timer's action).
  void sendFetch();
  // What the tests look at: the cursor, the list's names and the timer.
  int cursor();
  std::vector<string> names();
  ScheddHostTimer& timer() { return timer_; }

 private:
  void releaseHosts() REQUIRES(active_schedd_lock);

  Queue queue_;
  Semaphore active_schedd_lock;
  SimpleVector<CvMachine*> active_schedd_hosts GUARDED_BY(active_schedd_lock);
  int active_schedd_cursor GUARDED_BY(active_schedd_lock) = -1;
  ScheddHostTimer timer_;
};
