// The central manager's hold flags for a step (JobFlagsCmd) and the
// programming interface's request to put a vacated, rejected or held step
// back to idle (JobIdleCmd), with what the preempt and resume requests
// share with them: who may ask, the steps a request names, the removed
// notice for a step not held here.
#include <ctime>

#include "fwork/AllCommands.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "net/PeerIdentity.h"
#include "AdminCommandFilter.h"
#include "JobControl.h"
#include "JobStatusOutboundTransaction.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "StepTermination.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
// The label given to findStep is given again to the matching rel_stepRef, and the lock guard
// carries it too, so each reference and lock can be traced to its command.
constexpr char kFlagsFn[] = "int KmDaemon::jobFlagsCommand(CvStream&)";
constexpr char kIdleFn[] = "int KmDaemon::jobIdleCommand(CvStream&)";
// The hold bits: moved-job, system, user and modify holds.
constexpr unsigned kHoldMask = 0x801a;

// Any missing link (step, job or credential) yields an empty string. mayControl never matches an
// empty owner, so such a step is left to cluster daemons and administrators.
string owner_of(ScheddStep* ss) {
  Job* job = ss && ss->step ? ss->step->job() : nullptr;
  return job && job->credential() ? job->credential()->userName() : string();
}

// The name a refusal message gives the requester: the one the connection
// proved, else the one the request claims.
string requester(const PeerIdentity* peer, const string& claimed) {
  // jobIdle puts this name only into its log line. Permission is decided by mayControl from the
  // peer alone, so a claimed name grants nothing.
  return peer && peer->authenticated && peer->user.length() > 0 ? peer->user : claimed;
}
}  // namespace

// An unauthenticated peer is refused before any name is compared, because its user name proves
// nothing.
bool JobControl::mayControl(const PeerIdentity* peer, const string& owner) {
  if (!peer || !peer->authenticated) return false;
  // Without the length test, a step with no known owner would match a peer whose user name is
  // empty.
  if (owner.length() > 0 && peer->user == owner) return true;
  return is_cluster_daemon(peer) || is_cluster_administrator(peer);
}

// Works from the id alone, since its callers have no usable step record. The local reference spans
// the queueing call, so the transaction cannot vanish while it is being handed over.
void JobControl::tellRemoved(const string& step_id) {
  const char* fn = "void JobControl::tellRemoved(const string&)";
  auto* t = new JobStatusOutboundTransaction(step_id, JobRemovedCmd);
  t->get_ref(fn);
  d_.cmNotices().queueJobUpdate(t);
  t->rel_ref(fn);
}

// Fills ids with the steps to act on; false means that the id cannot be parsed or names an unknown
// job. True does not promise that the steps exist, nor that the list has entries, so the caller
// must look each one up.
bool JobControl::requestSteps(const string& id, const char* order, const char* job_order,
                              std::vector<string>& ids) {
  bool names_step = false;
  if (!parse_proc_id(id, names_step)) {
    dprintfx(D_ALWAYS, "%s: Can not get proc id %s.\n", order, id.c_str());
    return false;
  }
  // A job held here is a job whatever its id looks like: a submit host
  // named by its address ends in numbers too.
  string key = id;
  ScheddJob* sj = d_.findJob(key);
  if (sj) {
    if (Job* job = sj->_job) {
      Job::cursor_t c = nullptr;
      // Ids are collected instead of step pointers. The caller finds each step again with its own
      // reference, and one that went away meanwhile simply counts as not found.
      for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) ids.push_back(s->id());
    }
    sj->rel_jobRef(kIdleFn);
    return true;
  }
  // Only a job id can be given up as gone here. An unknown step id is passed on, so that the
  // caller's own lookup fails and sends the removed notice for it.
  if (!names_step) {
    dprintfx(D_ALWAYS, "%s: No ScheddJob found for job %s.\n", job_order, id.c_str());
    dprintfx(D_TRANSACTION, "%s: Assuming job %s already removed.\n", job_order, id.c_str());
    return false;
  }
  ids.push_back(id);
  return true;
}

// The caller holds the step's write lock and has checked that ss->step is set. The step is out of
// the queue while its fields change, and enqueueStep then places it with the new flags and times
// already set.
void JobControl::requeueStepFlags(ScheddStep* ss, int flags, long user_hold, long last_hold,
                                  long last_system_hold) {
  KmStep* step = ss->step;
  d_.dequeueStep(ss);
  step->flags(static_cast<unsigned>(flags));
  step->_hold_time = static_cast<time_t>(user_hold);
  step->_last_hold_time = static_cast<time_t>(last_hold);
  step->last_system_hold_time = static_cast<time_t>(last_system_hold);
  d_.enqueueStep(ss);
}

// The record holds the step id, the flags and three hold times, in that order. A failed read
// returns 0 without an ack. A step that is gone is still acked with 1, because its removal travels
// to the central manager as a separate notice.
int JobControl::jobFlags(CvStream& s) {
  string sid;
  int flags = 0;
  s.decode();
  if (!s.route(sid)) {
    dprintfx(D_ALWAYS, "JOB_FLAGS: Cannot receive stepid from CM.\n");
    return 0;
  }
  if (!s.route(flags)) {
    dprintfx(D_ALWAYS, "JOB_FLAGS: Step %s cannot receive flags from CM.\n", sid.c_str());
    return 0;
  }
  dprintfx(D_ALWAYS, "JOB_FLAGS: Step %s new flags %d.\n", sid.c_str(), flags);
  ScheddStep* ss = d_.findStep(sid, kFlagsFn);
  if (!ss || !ss->step) {
    if (ss) ss->rel_stepRef(kFlagsFn);
    dprintfx(D_ALWAYS, "JOB_FLAGS: Cannot find step %s. Sending REMOVED to CM.\n", sid.c_str());
    // The three hold times are still unread here; the rest of the record is passed over before the
    // ack goes out on the same stream.
    s.skiprecord();
    tellRemoved(sid);
    int rc = KmDaemon::send_ack(s, 1);
    if (rc <= 0) dprintfx(D_ALWAYS, "JOB_FLAGS: Error sending ack to CM for step %s.\n", sid.c_str());
    return rc;
  }
  // The state test and the change below share this one lock, so the step cannot end between them.
  StepLockGuard stepHold(ss, TracedLock::WRITE, kFlagsFn);
  KmStep* step = ss->step;
  Step::state_code state = step->state();
  if (state == Step::STATE_REMOVE_PENDING || state == Step::STATE_COMPLETED || state == Step::STATE_REMOVED) {
    dprintfx(D_ALWAYS, "JOB_FLAGS: Step %s is REMOVED or COMPLETED.\n", sid.c_str());
    d_.cmNotices().tell(ss, Step::STATE_REMOVED, nullptr);
    // The lock must go before the reference: left to its destructor, the guard would unlock a step
    // whose reference was already given back. It also keeps the ack from being sent with the step
    // locked.
    stepHold.release();
    ss->rel_stepRef(kFlagsFn);
    s.skiprecord();
    int rc = KmDaemon::send_ack(s, 1);
    if (rc <= 0) dprintfx(D_ALWAYS, "JOB_FLAGS: Error sending ack to CM for step %s.\n", sid.c_str());
    return rc;
  }
  // All three times are read into locals before any is applied, so a record that breaks off leaves
  // the step unchanged.
  long user_hold = 0, last_hold = 0, last_system_hold = 0;
  const char* failed = nullptr;
  if (!s.route32(user_hold))
    failed = "JOB_FLAGS: Step %s cannot receive user_hold_time from CM.\n";
  else if (!s.route32(last_hold))
    failed = "JOB_FLAGS: Step %s cannot receive last_hold_time from CM.\n";
  else if (!s.route32(last_system_hold))
    failed = "JOB_FLAGS: Step %s cannot receive last_system_hold_time from CM.\n";
  if (failed) {
    dprintfx(D_ALWAYS, failed, sid.c_str());
    stepHold.release();
    ss->rel_stepRef(kFlagsFn);
    return 0;
  }
  s.skiprecord();
  // Only the change between held and not held counts, not which bit is set. Going from 0x8 to 0x18
  // is held both times and queues no event; going from 0x8 to 0 reports IDLE.
  bool held_before = (step->flags() & kHoldMask) != 0;
  requeueStepFlags(ss, flags, user_hold, last_hold, last_system_hold);
  bool held_now = (step->flags() & kHoldMask) != 0;
  state = step->state();
  // A step in any other state takes the new flags without an event.
  if (held_before != held_now && (state == Step::STATE_IDLE || state == Step::STATE_UNEXPANDED)) {
    dprintfx(D_FULLDEBUG,
             "JOB_FLAGS: Send CVR_JOB_STEP_STATE_CHANGE_EVENT for step %s, new state is Hold or Idle.\n",
             sid.c_str());
    dprintfx(D_TRANSACTION, "JOB_FLAGS: Step %s new state %s.\n", sid.c_str(), held_now ? "HOLD" : "IDLE");
    d_.queueStateChangeEvent(ss, -1);
  }
  // A scale-across step is held in every cluster it was sent to; this
  // daemon sends steps to no other cluster, so there is nothing to take
  // back.
  if (step->scaleAcross() && !held_before && held_now && state == Step::STATE_IDLE)
    dprintfx(D_ALWAYS, "SA: Idle step %s is going to hold, remove it from all local clusters\n", sid.c_str());
  // Needed even when no event was queued, since the flags and hold times were replaced in any
  // case.
  d_.startPreserveStepThread(step);
  stepHold.release();
  ss->rel_stepRef(kFlagsFn);
  int rc = KmDaemon::send_ack(s, 1);
  if (rc <= 0) dprintfx(D_ALWAYS, "JOB_FLAGS: Error sending ack to CM for step %s.\n", sid.c_str());
  return rc;
}

// The ack is 1 when no step failed, -2 for a refused user, -3 for a step in an unsuitable state
// and -4 for an unknown one. Refusal and unsuitable state end the loop, but steps already idled
// stay so: with held, running, held, the first goes idle, the answer is -3 and the third is
// untouched.
int JobControl::jobIdle(CvStream& s, const PeerIdentity* peer) {
  string id, user;
  s.decode();
  dprintfx(D_TRANSACTION, "IDLE command received.\n");
  if (!s.route(id)) {
    dprintfx(D_ALWAYS, "IDLE: Cannot receive stepid from API.\n");
    return 0;
  }
  if (!s.route(user)) {
    dprintfx(D_ALWAYS, "IDLE: Cannot receive user name from API.\n");
    return 0;
  }
  s.skiprecord();
  dprintfx(D_TRANSACTION, "Got IDLE command for step %s.\n", id.c_str());
  auto answer = [&](int ack) {
    int rc = KmDaemon::send_ack(s, ack);
    if (rc <= 0) dprintfx(D_ALWAYS, "IDLE: Error sending ack to API for step %s.\n", id.c_str());
    return rc;
  };
  std::vector<string> ids;
  if (!requestSteps(id, "IDLE", "IDLE_STEP", ids)) return answer(-4);
  string who = requester(peer, user);
  int result = 1;
  for (const string& sid : ids) {
    ScheddStep* ss = d_.findStep(sid, kIdleFn);
    if (!ss || !ss->step) {
      if (ss) ss->rel_stepRef(kIdleFn);
      dprintfx(D_ALWAYS, "IDLE: Cannot find step %s. Sending Step::STATE_REMOVED to API.\n", sid.c_str());
      tellRemoved(sid);
      // The loop goes on to the other steps, and -4 is the final answer unless a later step
      // returns -2 or -3.
      result = -4;
      continue;
    }
    if (!mayControl(peer, owner_of(ss))) {
      dprintfx(D_ALWAYS, "IDLE: User %s can not idle step %s\n", who.c_str(), sid.c_str());
      ss->rel_stepRef(kIdleFn);
      return answer(-2);
    }
    StepLockGuard stepHold(ss, TracedLock::WRITE, kIdleFn);
    Step::state_code state = ss->step->state();
    bool idles = state == Step::STATE_REJECT_PENDING || state == Step::STATE_VACATE_PENDING ||
                 state == Step::STATE_REJECTED || state == Step::STATE_VACATED || state == Step::STATE_HOLD;
    if (idles) {
      d_.requeueStep(ss, Step::STATE_IDLE);
      // Emptied under the lock and before the step is preserved.
      ss->step->_psid = string();
      d_.startPreserveStepThread(ss->step);
    } else {
      dprintfx(D_TRANSACTION, "IDLE: Step %s not vacated, rejected or hold.  Unable to idle.\n", sid.c_str());
    }
    stepHold.release();
    ss->rel_stepRef(kIdleFn);
    if (!idles) return answer(-3);
  }
  return answer(result);
}
