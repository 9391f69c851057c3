/*
 * Sends a recurring job whose steps have terminated back to the central manager and gives its
 * steps the reservation id of their next occurrence. do_command reads the first step's old id,
 * sends the job, reads the new binding number, and has newReservationId build the id that
 * rebindSteps stores in every step and in the spool. The final acknowledgement decides whether the
 * try succeeded.
 */
#include "RecurringJobArrivedOutboundTransaction.h"

#include <string>

#include "job/Job.h"
#include "job/Step.h"
#include "KmDaemon.h"
#include "RecordLockGuards.h"
#include "ScheddJob.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
const char kRebind[] = "void RecurringJobArrivedOutboundTransaction::rebindSteps(const string&)";
}

RecurringJobArrivedOutboundTransaction::RecurringJobArrivedOutboundTransaction(int command, ScheddJob* job)
    : JobArrivalNoticeOutboundTransaction(command, job, "stepsHaveTerminated",
                                          "virtual int RecurringJobArrivedOutboundTransaction::reInit(int)") {
}

// Replaces everything from the last 'r' on with "r." and the binding: "host.12.r.3" with binding 7
// becomes "host.12.r.7" and loc is 8. An id without an 'r', or an empty one, gives "r.7" and loc
// -1.
string RecurringJobArrivedOutboundTransaction::newReservationId(const string& old_id, int binding, int* loc) {
  std::string old(old_id.c_str());
  std::string::size_type r = old.rfind('r');
  if (loc) *loc = r == std::string::npos ? -1 : static_cast<int>(r);
  std::string kept = r == std::string::npos ? std::string() : old.substr(0, r);
  return string((kept + "r." + std::to_string(binding)).c_str());
}

void RecurringJobArrivedOutboundTransaction::do_command() {
  Job* j = job();
  if (!j) {
    status = 0;
    return;
  }
  string first_id;
  JobLockGuard jobHold(schedd_job, TracedLock::READ, kRebind);
  Job::cursor_t c = nullptr;
  if (Step* first = j->getFirstJobStep(c)) first_id = first->_reservation_id;
  // Given back before the exchange, so the job is not kept locked by this guard during network
  // waits; rebindSteps takes the lock again.
  jobHold.release();
  dprintfx(D_TRANSACTION, "stepsHaveTerminated: Job %s requeued to CM.\n", jobId());
  dprintfx(D_RESERVATION,
           "RecurringJobArrivedOutboundTransaction::do_command(), step->reservation_id = %s.\n",
           first_id.c_str());
  if (!sendJob("stepsHaveTerminated: Error requeue job %s to CM.\n",
               "stepsHaveTerminated: Error sending ending integer for job %s to CM.\n"))
    return;
  stream->decode();
  int binding_oid = -1;
  status = stream->route(binding_oid);
  dprintfx(D_RESERVATION, "stepsHaveTerminated: binding_oid = %d, errorCode = %d\n", binding_oid, status);
  // Without a binding number the try ends here, before any step's id has changed.
  if (!status) {
    dprintfx(D_ALWAYS, "stepsHaveTerminated: Cannot receive binding oid for job %s from CM Will retry.\n",
             jobId());
    return;
  }
  int loc = -1;
  string new_id = newReservationId(first_id, binding_oid, &loc);
  dprintfx(D_RESERVATION, "stepsHaveTerminated: loc = %d.\n", loc);
  dprintfx(D_RESERVATION, "stepsHaveTerminated: new_reservation_id = %s.\n", new_id.c_str());
  // The steps are rebound before the acknowledgement is read. If that read fails and the exchange
  // runs again, the new id is the starting point, and its binding is replaced, not added to:
  // "host.12.r.7" with binding 9 gives "host.12.r.9".
  rebindSteps(new_id);
  int ack = -1;
  status = receive_ack(ack);
  if (!status)
    dprintfx(D_ALWAYS, "stepsHaveTerminated: Cannot receive acknowledgement for job %s from CM Will retry.\n",
             jobId());
}

void RecurringJobArrivedOutboundTransaction::rebindSteps(const string& id) {
  Job* j = job();
  KmDaemon* d = KmDaemon::theKmDaemon;
  JobLockGuard jobHold(schedd_job, TracedLock::READ, kRebind);
  Job::cursor_t c = nullptr;
  // The job's read lock is held over the whole walk, while each step is write-locked just for its
  // own assignment.
  for (Step* s = j->getFirstJobStep(c); s; s = j->getNextJobStep(c)) {
    s->stepLock(Step::STEP_LOCK_WRITE, kRebind, __LINE__);
    s->_reservation_id = id;
    s->stepLock(Step::STEP_LOCK_RELEASE, kRebind, __LINE__);
    // The spool rewrite routes the step, which takes the step lock itself.
    if (!d || d->preserveStep(s) < 0)
      dprintfx(D_ALWAYS, "RES: RecurringJobArrivedOutboundTransaction: JobQueue update failed for Step %s.\n",
               s->id().c_str());
  }
  jobHold.release();
}
