// CentralManagerNotices carries the scheduling daemon's job updates to the
// central manager: the job-update queue to it and the step state notices
// (JobStartingCmd, JobStartedCmd, JobResumedCmd, JobCompletedCmd,
// JobRejectedCmd, JobRemovedCmd, JobVacatedCmd, JobPreemptedCmd) that the
// step handlers send through tell(). One per daemon, owned by KmDaemon and
// reached through KmDaemon::cmNotices(). A reject and a vacate also go to
// the RAS log as events, a completion and a reject as job-life records
// (StepRasRecords.h); a resumed interactive step is also told to its
// submitting program (KmDaemon::tellAPI).
//
// Ownership: holds the one reference of the daemon on the job-update queue
// (made by configureQueue, dropped by closeQueue or the destructor). A
// queued notice is the queue's; the caller keeps its own reference either
// way.
// Thread safety: notices are queued from any thread; the queue serialises
// them itself. configureQueue runs before the daemon's threads start or
// with the process's Configuration lock held exclusively (a configuration
// read, the central manager's notify); it makes the queue once and later
// only re-points it, so notices read the queue pointer without a lock.
// closeQueue runs once the daemon's transactions have stopped. setSink
// comes before anything is sent.
// Locks: the class has none of its own. tell() takes the daemon's
// count_lock for the totals and releases it before queueing; its callers
// hold the step lock (REQUIRES below), so the order is the step lock, then
// count_lock; the queue's own mutex is a leaf.
// Failures: queueJobUpdate answers 0 for an update it cannot queue (with
// no central manager known it logs why, a queue shut down says nothing);
// tell() then drops its notice.
#pragma once

#include <functional>
#include <utility>

#include "thread/ThreadSafety.h"
#include "util/String.h"

class CvMCluster;
class KmDaemon;
class MachineQueue;
class OutboundTransAction;
class ScheddStep;

class CentralManagerNotices {
 public:
  explicit CentralManagerNotices(KmDaemon& daemon) : daemon_(daemon) {}
  ~CentralManagerNotices();
  CentralManagerNotices(const CentralManagerNotices&) = delete;
  CentralManagerNotices& operator=(const CentralManagerNotices&) = delete;

  // Makes the job-update queue to the central manager the daemon knows, at
  // the local cluster's central manager stream port, or points the queue
  // made before at them; nothing while either is unknown.
  void configureQueue();
  // Ends the queue's retry wait now (EnableNegotiatorQueue); nothing
  // without a queue.
  void unblockQueue();
  // Waits until the job-update queue has sent what it holds, at most
  // timeout_ms: 1 when it drained or there is no queue, 0 on time-out.
  int drainQueue(int timeout_ms);
  // Shuts the queue down and drops the daemon's reference on it.
  void closeQueue();

  // Queues a job-update notice to the central manager; 1 when queued (the
  // queue takes its reference), 0 otherwise.
  int queueJobUpdate(OutboundTransAction* t);

  // The state notices of a step of the built-in scheduler; a step of
  // another scheduler, or a notice for another cluster (cluster not null:
  // this daemon does no multicluster work), sends nothing. state is a
  // Step::state_code. REQUIRES the step lock.
  // The notice a state change means (PENDING, RUNNING, COMPLETED, REJECTED,
  // REMOVED, VACATED, PREEMPTED; other states send nothing).
  void tell(ScheddStep* ss, int state, CvMCluster* cluster) REQUIRES(ss);
  // JobResumedCmd after a resume pending, else JobStartedCmd; state must be
  // STATE_RUNNING.
  void tell(ScheddStep* ss, int state, int previous) REQUIRES(ss);
  // JobCompletedCmd with the completion code; state must be
  // STATE_COMPLETED.
  void tell(ScheddStep* ss, int state, int completion_code, CvMCluster* cluster);
  // JobRejectedCmd naming the rejecting machine; state must be
  // STATE_REJECTED.
  void tell(ScheddStep* ss, int state, string& machine, CvMCluster* cluster);

  // Where the job updates go instead of the queue: a test installs one
  // before the daemon sends anything, and it answers as queueJobUpdate
  // would (it takes its own reference on what it keeps).
  using Sink = std::function<int(OutboundTransAction*)>;
  void setSink(Sink sink) { sink_ = std::move(sink); }

 private:
  // Counts the step's end into the daemon's totals, traces the notice and
  // queues t, a new transaction that nobody holds yet: unless the queue
  // takes it, it is disposed of here.
  void doTell(OutboundTransAction* t, ScheddStep* ss, int state);

  KmDaemon& daemon_;
  MachineQueue* queue_ = nullptr;
  Sink sink_;
};
