// The end of a job whose last step is done: on a thread of its own the job
// leaves the daemon, or, bound to a recurring reservation with occurrences
// left, every step returns to the queue and the job is announced to the
// central manager again.
#include <ctime>

#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "RecurringJobArrivedOutboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddLockGuards.h"
#include "ScheddStep.h"
#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "job/Step.h"
#include "reservation/Reservation.h"
#include "spool/JobQueue.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
// Ends a job on a thread of its own, so that the caller gets only the result of the thread start
// and does not wait for the cleanup. A job reference taken before the start keeps the record alive
// until the thread has finished with it. The thread takes the job's write lock, asks whether the
// first step's reservation will occur again, clears the spool directory where the job's scheduler
// calls for it, and then either requeues the steps or terminates the job. The constants are the
// names under which references and locks are taken.
constexpr char kStartTerminated[] = "int KmDaemon::startStepsTerminatedThread(ScheddJob*)";
constexpr char kHaveTerminated[] = "void KmDaemon::stepsHaveTerminated(ScheddJob*)";
}  // namespace

int KmDaemon::startStepsTerminatedThread(ScheddJob* sj) {
  if (!sj) return -1;
  // Taken before the thread starts, because the thread may run to its end before start returns.
  // Once started, the thread drops this reference; on a failed start it is dropped here.
  sj->get_jobRef(kStartTerminated);
  ThreadAttrs attrs;
  int rc = Thread::start(attrs, &KmDaemon::stepsTerminatedThread, sj, 0, "stepsTerminatedThread");
  if (rc < 0) {
    dprintfx(D_ALWAYS, "%s: Cannot start thread to complete job termination for job %s, rc = %d\n",
             kStartTerminated, sj->jobId().c_str(), rc);
    sj->rel_jobRef(kStartTerminated);
  } else {
    dprintfx(D_TRANSACTION, "%s: Thread TI-%d successfully started to complete job termination for job %s.\n",
             kStartTerminated, rc, sj->jobId().c_str());
  }
  return rc;
}

void KmDaemon::stepsTerminatedThread(void* arg) {
  auto* sj = static_cast<ScheddJob*>(arg);
  theKmDaemon->stepsHaveTerminated(sj);
  sj->rel_jobRef("static void KmDaemon::stepsTerminatedThread(void*)");
}

// The first step decides for the whole job. A job without steps, a step without a reservation, a
// reservation not found, a one-time one and one that expires too early all give false, which leads
// to termination.
bool KmDaemon::recursAgain(Job* job) {
  Job::cursor_t c = nullptr;
  Step* first = job->getFirstJobStep(c);
  if (!first || first->_reservation_id.empty()) return false;
  const string& rid = first->_reservation_id;
  const char* sid = first->id().c_str();
  // Held to the end of the method, since r points into the tree and its schedule and expiration
  // are read below.
  ReservationTreeGuard resTreeHold(*this, TracedLock::READ, kHaveTerminated);
  // Readers share the tree under the shared lock: each with its own cursor.
  BT_Path::Levels v(0, 5);
  Reservation* r = globalScheddReservationTreePath.locate_value(v, &rid);
  if (!r) {
    dprintfx(
        D_ALWAYS,
        "stepsHaveTerminated: reservation %s which step %s is bound to is not found. Terminate the job.\n",
        rid.c_str(), sid);
    return false;
  }
  if (!r->isRecurring()) {
    dprintfx(D_ALWAYS, "stepsHaveTerminated: reservation %s is a one-time reservation. remove job step %s.\n",
             rid.c_str(), sid);
    return false;
  }
  time_t next = r->schedule().nextOccurrence(time(nullptr));
  // A negative next means no further occurrence, and an expiration of -1 sets no limit. With next
  // at 5000, an expiration of 5000 still keeps the job, while 4999 lets it go.
  if (next >= 0 && (r->expiration() == -1 || r->expiration() >= next)) {
    dprintfx(
        D_ALWAYS,
        "stepsHaveTerminated: reservation %s is a recurring reservation with remaining occurrences. Do not "
        "remove job step %s.\n",
        rid.c_str(), sid);
    return true;
  }
  dprintfx(
      D_ALWAYS,
      "stepsHaveTerminated: reservation %s is a recurring reservation, but it is about to expire. remove "
      "job step %s.\n",
      rid.c_str(), sid);
  return false;
}

void KmDaemon::resubmitRecurringJob(ScheddJob* sj) {
  Job* job = sj->_job;
  Job::cursor_t c = nullptr;
  for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) {
    // The reference that comes with a found step is given back at the end of each round; a step
    // that is not found has none to return.
    ScheddStep* ss = findStep(s->id(), kHaveTerminated);
    if (!ss) continue;
    StepLockGuard stepHold(ss, TracedLock::WRITE, kHaveTerminated);
    if (ss->step) {
      KmStep* step = ss->step;
      step->historyWritten(0);
      step->flush_pending = false;
      step->vacate_pending = false;
      step->restoreStepToIdle(true);
      requeueStep(ss, Step::STATE_IDLE);
      if (jobQueue) jobQueue->update(*step);
    }
    // Released by hand before the reference goes, because the guard still uses the record that the
    // reference keeps alive.
    stepHold.release();
    ss->rel_stepRef(kHaveTerminated);
  }
  sj->restoreJobToIdle();
  auto* t = new RecurringJobArrivedOutboundTransaction(RecurringJobArrivedCmd, sj);
  // Our own reference keeps the transaction valid across the queueing call, whatever the queue
  // does with its own.
  t->get_ref(kHaveTerminated);
  cmNotices().queueJobUpdate(t);
  t->rel_ref(kHaveTerminated);
}

void KmDaemon::stepsHaveTerminated(ScheddJob* sj) {
  if (!sj || !sj->_job) return;
  Job* job = sj->_job;
  // Output copies between clusters come with the multicluster feature.
  JobLockGuard jobHold(sj, TracedLock::WRITE, kHaveTerminated);
  // Settled before anything is cleared, since both the extent of the spool cleanup and the branch
  // below depend on it.
  bool keep = recursAgain(job);
  if (isCorvaScheduled(job)) clearSpoolDirectory(job, keep ? 0 : 1);
  if (keep)
    resubmitRecurringJob(sj);
  else
    terminateJob(job, 1, 1);
  jobHold.release();
}
