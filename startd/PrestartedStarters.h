// PrestartedStarters keeps the execution daemon's idle starters ready
// (PRESTARTED_STARTERS of the local machine), so that a step starts on a
// starter that is already running: a monitor thread spawns them, a starter
// that announces itself (AvailableStarterCmd) becomes available, a step's
// start takes the longest waiting one and binds it, and the monitor
// replaces it at its next pass. A drain and the daemon's shutdown kill the
// idle ones. Owned by the starter table (StarterTable::prestarters).
//
// Ownership: a spawned starter belongs to its reaper thread (StarterProcess),
// which calls ended() before it deletes it; the lists only point at
// starters that are alive in that sense.
// Locks: the lists lock ("Prestarted Starters Table", a framework lock, so
// that a thread waiting for it gives the thread control up) guards both
// lists and the binding of a listed starter to its step. The monitor takes
// it under the daemon's shutdown lock (shared), a step's start under the
// step lock. Under it only starters are spawned, signalled and bound: the
// starter table's lock is never taken under it, so that a thread holding
// the table lock and waiting for a step lock closes no cycle.
// Failures: a starter that cannot be spawned is logged and the lists stay
// short until the next event; a monitor thread that cannot be started ends
// the daemon with exit code 1.
#pragma once

#include <atomic>
#include <vector>

#include "thread/Event.h"
#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"

class StarterProcess;
class StartdStep;

class PrestartedStarters {
 public:
  // The codes posted to the monitor.
  enum post_code { POST_RECONFIG = 1, POST_UPDATE = 2, POST_KILL = 3 };

  PrestartedStarters() = default;
  // Ends the monitor (when it runs) and waits for it.
  ~PrestartedStarters();
  PrestartedStarters(const PrestartedStarters&) = delete;
  PrestartedStarters& operator=(const PrestartedStarters&) = delete;

  // The configured count as the configuration read corrects it: a negative
  // count becomes 1, one above max_starters + dstg_max_starters becomes
  // that sum (both logged).
  static int correctedCount(int configured, int max_starters, int dstg_max_starters);

  // The counts of this reading of the configuration: the corrected number
  // to keep and the machine's starter slots.
  void configure(int count, int max_starters);
  int configured() const { return count_.load(); }

  // Starts the monitor thread, whose first pass fills the lists. Answers
  // the framework's answer; a failure ends the daemon.
  int startThread();
  // Posts code to the monitor unless a code is already pending.
  void post(post_code code);
  // Kills every idle starter (SIGTERM) and lets the monitor end when the
  // daemon shuts down.
  void clean();

  // A starter announced itself: it moves from spawned to available
  // (logged when it is not among the spawned ones).
  void makeAvailable(int pid);
  // The listed starter of that pid records it as its real starter pid (the
  // write is made under the lists lock, which its reaper takes before it
  // deletes it). Answers whether one was listed.
  bool setRealStarterPid(int pid);
  // Takes the longest waiting available starter and binds it to step
  // (StarterProcess::assignJobStep): its pid, or 0 when none is available.
  int takeAvailable(StartdStep* step);
  // The reaper of p: p leaves the lists (an available one posts
  // POST_UPDATE, so that it is replaced). Answers whether it was listed or
  // had been killed from a list; for such a starter its private logs are
  // merged into the starter log and its command socket is removed, after
  // the lists lock is let go.
  bool ended(StarterProcess* p);
  // How many starters the lists hold (spawned, available).
  void counts(int* spawned, int* available);

 private:
  static void main(void* self);
  void monitor();
  // How many starters the lists should hold now (the configured count
  // within the free starter slots), or -1 when a drain or flush wants
  // none kept (the listed ones are killed). Takes the table lock: never under lists_lock_.
  int requiredCount(int code);
  // Brings the lists to required starters (spawned and available).
  void update(int code, int required) REQUIRES(lists_lock_);
  // Takes every listed starter off and sends it SIGTERM.
  void killAll() REQUIRES(lists_lock_);
  // Sends p SIGTERM and keeps it among the killed. REQUIRES: p is on no list.
  void kill(StarterProcess* p) REQUIRES(lists_lock_);
  // The log merge and socket removal of an ended starter. REQUIRES: no
  // lists lock held.
  static void removeFiles(int pid);

  Semaphore lists_lock_;
  std::vector<StarterProcess*> spawned_ GUARDED_BY(lists_lock_);
  std::vector<StarterProcess*> available_ GUARDED_BY(lists_lock_);
  // Taken off a list and sent SIGTERM (surplus, POST_KILL, clean), their
  // end still to come: their reapers find them here, so that their files
  // go with them.
  std::vector<StarterProcess*> killed_ GUARDED_BY(lists_lock_);
  Event event_;
  std::atomic<int> count_{0};
  std::atomic<int> max_starters_{0};
  // Set once the monitor is started; done_ is posted as it leaves.
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  Event done_;
};
