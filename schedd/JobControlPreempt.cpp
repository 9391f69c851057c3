// Preempt and resume orders: the central manager's (JobPreemptCmd,
// JobResumeCmd), answered before they are carried out, and the programming
// interface's (JobControlPreemptCmd, JobControlResumeCmd), answered at the
// end. Both send the order to every machine of the step through the
// fan-out; the step waits in preempt pending or resume pending until its
// machines report (the status dispatch, KmDaemon::resumeStep).
#include <ctime>

#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMachine.h"
#include "net/CvRouteDaemon.h"
#include "fwork/AllCommands.h"
#include "fwork/HierarchicalCommunique.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "net/PeerIdentity.h"
#include "JobControl.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
// These names tag the step lookups, lock guards and reference calls. A reference is given back
// under the same name it was taken with.
constexpr char kPreemptFn[] = "int KmDaemon::jobPreemptCommand(CvStream&)";
constexpr char kControlPreemptFn[] = "int KmDaemon::jobControlPreemptCommand(CvStream&)";
constexpr char kResumeFn[] = "int KmDaemon::jobResumeCommand(CvStream&)";
constexpr char kControlResumeFn[] = "int KmDaemon::jobControlResumeCommand(CvStream&)";
constexpr char kHierPreemptFn[] = "void KmDaemon::sendHierPreempt(ScheddStep*, int)";
constexpr char kHierResumeFn[] = "void KmDaemon::sendHierResume(ScheddStep*)";

// The states in which a step is not on its machines (or is leaving them)
// and takes no preempt or resume order.
bool not_running(Step::state_code s) {
  // A preempted step, or one in preempt pending or resume pending, is not in this list, so a
  // resume order still gets through to it.
  return s == Step::STATE_IDLE || s == Step::STATE_COMPLETE_PENDING || s == Step::STATE_REMOVE_PENDING ||
         s == Step::STATE_VACATE_PENDING || s == Step::STATE_COMPLETED || s == Step::STATE_REMOVED;
}

string owner_of(ScheddStep* ss) {
  // Gives an empty name when the step, its job or the job's credential is missing. The callers
  // pass that empty name to mayControl as the owner.
  Job* job = ss && ss->step ? ss->step->job() : nullptr;
  return job && job->credential() ? job->credential()->userName() : string();
}

string requester(const PeerIdentity* peer, const string& claimed) {
  // A name the connection proved wins over the claimed one, which may be empty. The result is used
  // in log lines only; mayControl is given peer itself.
  return peer && peer->authenticated && peer->user.length() > 0 ? peer->user : claimed;
}

// The fan-out message to every machine of the step, in machine-list order.
HierarchicalCommunique* machines_message(ScheddStep* ss, const char* order, const char* fn) {
  auto* hc = new HierarchicalCommunique(CV_XactSchedd, CV_XactStartd, 0);
  // The reference taken here passes to the caller, which must drop it with rel_ref under the same
  // fn once the message has been sent.
  hc->get_ref(fn);
  dprintfx(D_HIERARCHICAL, "%s: %s: Instantiated Hierachical Communique for step %s.\n", order, fn,
           ss->ssid.c_str());
  Vector<string> dest(0, 5);
  for (int i = 0; i < ss->machineListCount(); ++i) {
    CvMachine* m = ss->machine_list[i];
    // Empty slots are skipped, so a list of three machines with a null in the middle gives two
    // destinations.
    if (!m) continue;
    dest.insert(string(m->name()));
    dprintfx(D_HIERARCHICAL, "%s: %s: Added destination machine %s for step %s.\n", order, fn, m->name(),
             ss->ssid.c_str());
  }
  hc->destination(dest);
  return hc;
}
}  // namespace

// Returns the reason the step cannot be preempted, or an empty string when it can. The tests run
// in order and the first match gives the text: a scale-across step that is also marked non
// preemptable is reported as scale-across. The caller must have checked that ss->step is not null.
string JobControl::preemptRefusal(ScheddStep* ss) {
  KmStep* step = ss->step;
  const char* sid = ss->ssid.c_str();
  StepVars& vars = step->getStepVars();
  string why;
  if (step->scaleAcross()) {
    why = string::format("Preemption is not supported for scale-across step %s. \n", sid);
  } else if (vars.flagIsSet(STEPVARS_FLAG_STAGE_IN_STEP) || vars.flagIsSet(STEPVARS_FLAG_STAGE_OUT_STEP)) {
    why = string::format("Preemption is not supported for data stage step %s. \n", sid);
  } else if (step->_preemptable == 0) {
    why = string::format("Step %s has been marked non preemptable, the step will not be preempted.\n", sid);
  } else if (step->_container_step) {
    why = string::format("Preemption is not supported for container step %s. \n", sid);
  } else if (KmDaemon::isCorvaScheduled(step->job())) {
    // Steps of such a job need a known cluster, preemption by suspend enabled and process tracking
    // on. A missing cluster gives the same message as disabled preemption.
    CvCluster* c = CvConfig::this_cluster;
    if (!c || !c->preemptionBySuspendEnabled())
      why = string::format("Step %s: Preemption function is not available.\n", sid);
    else if (!c->get_int(CV_VarProcessTracking))
      why = string::format(
          "Step %s: Process tracking must be enabled in order to use the suspend method for preemption.\n", sid);
  }
  // The text is passed through %s because it contains a step id, which must not be read as a
  // format.
  if (why.length() > 0) dprintfx(D_ALWAYS, "%s", why.c_str());
  return why;
}

// Puts one step into preempt pending and orders its machines to preempt it. Both callers hold a
// reference and the step's write lock and have ruled out the states of not_running; nothing is
// checked again here.
void JobControl::preemptStep(ScheddStep* ss, const string& preempting, int adapter_preemptable) {
  KmStep* step = ss->step;
  // The state changes before the order goes out, so a machine that reports at once finds the step
  // already pending.
  d_.requeueStep(ss, Step::STATE_PREEMPT_PENDING);
  Job* job = step->job();
  if (job && job->stepType() == Job::INTERACTIVE) d_.tellAPI(ss);
  HierarchicalCommunique* hc = machines_message(ss, "H_JOB_PREEMPT", kHierPreemptFn);
  d_.sendHierJobCmd(hc, ss->ssid, JobPreemptCmd, nullptr, 0, adapter_preemptable, nullptr);
  hc->rel_ref(kHierPreemptFn);
  // The preempting step's id and the time are stored before the preserve thread is started, so the
  // thread starts with this order's changes already made.
  step->_psid = preempting;
  step->preempt_time = time(nullptr);
  d_.startPreserveStepThread(step);
}

// The counterpart of preemptStep, called under the same lock and reference: first the pending
// state, then the order to the machines, then the preserve thread.
void JobControl::resumeOrder(ScheddStep* ss) {
  KmStep* step = ss->step;
  d_.requeueStep(ss, Step::STATE_RESUME_PENDING);
  HierarchicalCommunique* hc = machines_message(ss, "H_JOB_RESUME", kHierResumeFn);
  // The sixth argument carries adapter_preemptable in a preempt order; a resume order fixes it at
  // 1.
  d_.sendHierJobCmd(hc, ss->ssid, JobResumeCmd, nullptr, 0, 1, nullptr);
  hc->rel_ref(kHierResumeFn);
  // Clears the id that preemptStep stored, before the preserve thread starts.
  step->_psid = string();
  d_.startPreserveStepThread(step);
}

// Returns 0 without an ack if a field cannot be read, and otherwise the result of sending the ack.
// Whether the step was in fact preempted does not show in the return value.
int JobControl::jobPreempt(CvStream& s) {
  string sid, preempting;
  int adapter = 0;
  s.decode();
  dprintfx(D_TRANSACTION, "PREEMPT command received.\n");
  if (!s.route(sid)) {
    dprintfx(D_ALWAYS, "PREEMPT: Cannot receive stepid from CM.\n");
    return 0;
  }
  if (!s.route(preempting)) {
    dprintfx(D_ALWAYS, "PREEMPT: Step %s cannot receive preempting step id from CM.\n", sid.c_str());
    return 0;
  }
  if (!s.route(adapter)) {
    dprintfx(D_ALWAYS, "PREEMPT: Step %s cannot receive adapter_preemptable from CM.\n", sid.c_str());
    return 0;
  }
  s.skiprecord();
  // This ack says that the order arrived, not that it was carried out. If sending it fails, the
  // failure is logged and the order is carried out all the same.
  int rc = KmDaemon::send_ack(s, 1);
  if (rc <= 0) dprintfx(D_ALWAYS, "PREEMPT: Error sending ack to CM for step %s.\n", sid.c_str());
  dprintfx(D_TRANSACTION, "Got PREEMPT command for step %s, preempting step %s.\n", sid.c_str(),
           preempting.c_str());
  // A ScheddStep that is found comes with a reference, and each path below gives it back,
  // including the one where it has no step in it.
  ScheddStep* ss = d_.findStep(sid, kPreemptFn);
  if (!ss || !ss->step) {
    if (ss) ss->rel_stepRef(kPreemptFn);
    dprintfx(D_ALWAYS, "PREEMPT: Cannot find step %s. Sending Step::STATE_REMOVED to CM.\n", sid.c_str());
    tellRemoved(sid);
    return rc;
  }
  StepLockGuard stepHold(ss, TracedLock::WRITE, kPreemptFn);
  // The flag is reduced to 0 or 1, so a received 5 is stored as 1. It is stored even if the step
  // turns out not to be running.
  ss->step->adapter_preemptable = adapter ? 1 : 0;
  if (not_running(ss->step->state()))
    dprintfx(D_TRANSACTION, "PREEMPT: Step %s not running.  Unable to preempt.\n", sid.c_str());
  else
    preemptStep(ss, preempting, ss->step->adapter_preemptable);
  // The lock is released by hand before the reference is dropped. Left to the end of the scope,
  // the guard would unlock after rel_stepRef, when the ScheddStep may be gone.
  stepHold.release();
  ss->rel_stepRef(kPreemptFn);
  return rc;
}

// Takes the steps one at a time and sends a single answer: 1 if all were ordered to preempt, -2 if
// the id gives no steps or a step was not found, -3 at the first refusal. An unreadable field
// returns 0 with no answer.
int JobControl::jobControlPreempt(CvStream& s, const PeerIdentity* peer) {
  string id, preempting;
  int adapter = 0;
  s.decode();
  dprintfx(D_TRANSACTION, "PREEMPT command received.\n");
  if (!s.route(id)) {
    dprintfx(D_ALWAYS, "PREEMPT: Cannot receive stepid from API.\n");
    return 0;
  }
  if (!s.route(preempting)) {
    dprintfx(D_ALWAYS, "PREEMPT: Step %s cannot receive preempting step id from API.\n", id.c_str());
    return 0;
  }
  if (!s.route(adapter)) {
    dprintfx(D_ALWAYS, "PREEMPT: Step %s cannot receive adapter_preemptable from API.\n", id.c_str());
    return 0;
  }
  s.skiprecord();
  dprintfx(D_TRANSACTION, "Got PREEMPT command for step %s, preempting step %s.\n", id.c_str(),
           preempting.c_str());
  auto answer = [&](int ack) {
    int rc = KmDaemon::send_ack(s, ack);
    if (rc <= 0) dprintfx(D_ALWAYS, "PREEMPT: Error sending ack to API for step %s.\n", id.c_str());
    return rc;
  };
  std::vector<string> ids;
  if (!requestSteps(id, "PREEMPT", "PREEMPT_STEP", ids)) return answer(-2);
  int result = 1;
  for (const string& sid : ids) {
    ScheddStep* ss = d_.findStep(sid, kControlPreemptFn);
    if (!ss || !ss->step) {
      if (ss) ss->rel_stepRef(kControlPreemptFn);
      dprintfx(D_ALWAYS, "PREEMPT: Cannot find step %s. Sending Step::STATE_REMOVED to CM.\n", sid.c_str());
      tellRemoved(sid);
      // The -2 is kept while the loop goes on: of three steps with the second missing, the first
      // and third can still be preempted and the answer is -2.
      result = -2;
      continue;
    }
    if (!mayControl(peer, owner_of(ss))) {
      dprintfx(D_ALWAYS, "PREEMPT: User %s can not preempt step %s\n", requester(peer, string()).c_str(),
               sid.c_str());
      ss->rel_stepRef(kControlPreemptFn);
      // A refusal ends the request at once. Steps earlier in the list keep the order they were
      // given, and -3 takes the place of an earlier -2.
      return answer(-3);
    }
    StepLockGuard stepHold(ss, TracedLock::WRITE, kControlPreemptFn);
    ss->step->adapter_preemptable = adapter ? 1 : 0;
    // A refusal is only noted while the lock is held. The answer goes out after lock and reference
    // are given back, so a slow client does not keep the step locked.
    bool refused = false;
    if (not_running(ss->step->state())) {
      dprintfx(D_TRANSACTION, "PREEMPT: Step %s not running.  Unable to preempt.\n", sid.c_str());
      refused = true;
    } else if (preemptRefusal(ss).length() > 0) {
      refused = true;
    } else {
      preemptStep(ss, preempting, ss->step->adapter_preemptable);
    }
    stepHold.release();
    ss->rel_stepRef(kControlPreemptFn);
    if (refused) return answer(-3);
  }
  return answer(result);
}

int JobControl::jobResume(CvStream& s) {
  string sid;
  s.decode();
  dprintfx(D_TRANSACTION, "RESUME command received.\n");
  if (!s.route(sid)) {
    dprintfx(D_ALWAYS, "RESUME: Cannot receive stepid from CM.\n");
    return 0;
  }
  s.skiprecord();
  // As for a preempt order, the ack is sent before the step is looked up, so the central manager
  // learns of an unknown step from tellRemoved and not from the ack.
  int rc = KmDaemon::send_ack(s, 1);
  if (rc <= 0) dprintfx(D_ALWAYS, "RESUME: Error sending ack to CM for step %s.\n", sid.c_str());
  dprintfx(D_TRANSACTION, "Got RESUME command for step %s.\n", sid.c_str());
  ScheddStep* ss = d_.findStep(sid, kResumeFn);
  if (!ss || !ss->step) {
    if (ss) ss->rel_stepRef(kResumeFn);
    dprintfx(D_ALWAYS, "RESUME: Cannot find step %s. Sending Step::STATE_REMOVED to CM.\n", sid.c_str());
    tellRemoved(sid);
    return rc;
  }
  StepLockGuard stepHold(ss, TracedLock::WRITE, kResumeFn);
  if (not_running(ss->step->state()))
    dprintfx(D_TRANSACTION, "RESUME: Step %s not running or preempted.  Unable to resume.\n", sid.c_str());
  else
    resumeOrder(ss);
  stepHold.release();
  ss->rel_stepRef(kResumeFn);
  return rc;
}

// Follows the same course as jobControlPreempt, but reads a user name in place of the preempting
// step and the adapter flag, and has a separate answer for a step in the wrong state.
int JobControl::jobControlResume(CvStream& s, const PeerIdentity* peer) {
  string id, user;
  s.decode();
  dprintfx(D_TRANSACTION, "RESUME command received.\n");
  if (!s.route(id)) {
    dprintfx(D_ALWAYS, "RESUME: Cannot receive stepid from API.\n");
    return 0;
  }
  // The name the request claims is only quoted in a refusal; who asks is
  // the connection's identity.
  if (!s.route(user)) {
    dprintfx(D_ALWAYS, "RESUME: Cannot receive user name from API.\n");
    return 0;
  }
  s.skiprecord();
  dprintfx(D_TRANSACTION, "Got RESUME command for step %s.\n", id.c_str());
  auto answer = [&](int ack) {
    int rc = KmDaemon::send_ack(s, ack);
    if (rc <= 0) dprintfx(D_ALWAYS, "RESUME: Error sending ack to API for step %s.\n", id.c_str());
    return rc;
  };
  std::vector<string> ids;
  if (!requestSteps(id, "RESUME", "RESUME_STEP", ids)) return answer(-2);
  string who = requester(peer, user);
  int result = 1;
  for (const string& sid : ids) {
    ScheddStep* ss = d_.findStep(sid, kControlResumeFn);
    if (!ss || !ss->step) {
      if (ss) ss->rel_stepRef(kControlResumeFn);
      dprintfx(D_ALWAYS, "RESUME: Cannot find step %s. Sending Step::STATE_REMOVED to CM.\n", sid.c_str());
      tellRemoved(sid);
      result = -2;
      continue;
    }
    if (!mayControl(peer, owner_of(ss))) {
      dprintfx(D_ALWAYS, "RESUME: User %s can not resume step %s\n", who.c_str(), sid.c_str());
      ss->rel_stepRef(kControlResumeFn);
      return answer(-3);
    }
    StepLockGuard stepHold(ss, TracedLock::WRITE, kControlResumeFn);
    // The state is read under the write lock, so it still holds when resumeOrder changes it.
    bool refused = not_running(ss->step->state());
    if (refused)
      dprintfx(D_TRANSACTION, "RESUME: Step %s not running or preempted.  Unable to resume.\n", sid.c_str());
    else
      resumeOrder(ss);
    stepHold.release();
    ss->rel_stepRef(kControlResumeFn);
    // Here -4 means the step's state does not allow a resume and -3 that the user may not ask;
    // jobControlPreempt answers -3 in both cases.
    if (refused) return answer(-4);
  }
  return answer(result);
}
