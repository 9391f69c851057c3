/*
 * Reads one terminate request, turns its id into a list of step ids and handles them in order,
 * sending an answer for each. A step must pass the permission checks and the container rule before
 * terminate_step is called, and the first refusal ends the request, leaving earlier steps
 * terminated. The status ends as 1 only if no answer failed to go out.
 */
#include "JobControlSignalInboundTransaction.h"

#include <vector>

#include "api/common/TerminateType.h"
#include "fwork/AllCommands.h"
#include "net/PeerIdentity.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "AdminCommandFilter.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "StepTermination.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
constexpr char kFn[] = "virtual void JobControlSignalInboundTransaction::do_command()";

string owner_of(ScheddStep* ss) {
  Job* job = ss && ss->step ? ss->step->job() : nullptr;
  // An empty owner makes mayTerminate refuse a request that carries a verify name, so a job
  // without a credential matches nobody.
  return job && job->credential() ? job->credential()->userName() : string();
}
}  // namespace

bool JobControlSignalInboundTransaction::mayTerminate(const PeerIdentity* peer, const string& verify,
                                                      const string& requester, const string& owner,
                                                      const string& step_id, string& why) {
  bool authenticated = peer && peer->authenticated;
  // This name is only for the message; the decision below rests on peer.
  const string& who = authenticated && peer->user.length() > 0 ? peer->user : requester;
  bool ok;
  // Only whether verify is empty matters here, since its text is compared with nothing. It selects
  // the rule: owner if given, administrator or cluster daemon if not.
  if (verify.length() > 0)
    ok = authenticated && owner.length() > 0 && peer->user == owner;
  else
    ok = authenticated && (peer->cluster_daemon || is_cluster_administrator(peer));
  if (!ok) why = string::format("TERMINATE: User %s can not terminate step %s", who.c_str(), step_id.c_str());
  return ok;
}

// Applied in addition to mayTerminate. An owner who sends a verify name passes that check but is
// still refused a system hold here, unless the same peer is an administrator or a cluster daemon.
bool JobControlSignalInboundTransaction::maySystemHold(const PeerIdentity* peer, const string& requester,
                                                       const string& step_id, string& why) {
  bool authenticated = peer && peer->authenticated;
  const string& who = authenticated && peer->user.length() > 0 ? peer->user : requester;
  bool ok = authenticated && (peer->cluster_daemon || is_cluster_administrator(peer));
  if (!ok)
    why = string::format("TERMINATE: User %s can not put step %s on system hold: only an administrator may",
                         who.c_str(), step_id.c_str());
  return ok;
}

void JobControlSignalInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  string id, user, verify;
  int type = 0, sig = 0, sig_given = 0;
  stream->decode();
  const char* failed = nullptr;
  // The fields are read in the order they were sent, and the chain stops at the first failure, so
  // failed names the field that could not be read.
  if (!stream->route(id))
    failed = "TERMINATE_STEP: Error receiving step id from API.\n";
  else if (!stream->route(user))
    failed = "TERMINATE_STEP: Error receiving user name from API.\n";
  else if (!stream->route(type))
    failed = "TERMINATE_STEP: Error receiving terminate type from API.\n";
  else if (!stream->route(verify))
    failed = "TERMINATE_STEP: Error receiving verify user name from API.\n";
  else if (!stream->route(sig))
    failed = "TERMINATE_STEP: Error receiving signal from API.\n";
  else if (!stream->route(sig_given))
    failed = "TERMINATE_STEP: Error receiving sig_from_user from API.\n";
  dprintfx(D_COMMAND_TRACE, "@@@ TERMINATE_JOB from API stepid %s\n", id.c_str());
  if (failed) {
    dprintfx(D_ALWAYS, "%s", failed);
    status = KmDaemon::send_ack(*stream, -1);
    return;
  }
  stream->skiprecord();
  if (id.length() == 0 || !d) {
    dprintfx(D_FULLDEBUG, "TERMINATE_STEP: Step id sent by API was NULL. Sending API -1 ack.\n");
    status = KmDaemon::send_ack(*stream, -1);
    return;
  }
  dprintfx(D_TRANSACTION, "TERMINATE_STEP: Step %s will be terminated by %s.\n", id.c_str(),
           enum_to_string(static_cast<TerminateType_t>(type)));
  bool names_step = false;
  // Sets names_step, which decides below what an id that matches no held job means: a step to look
  // up, or a job taken as already removed.
  if (!parse_proc_id(id, names_step)) {
    dprintfx(D_ALWAYS, "TERMINATE: Can not get proc id %s.\n", id.c_str());
    status = KmDaemon::send_ack(*stream, -2);
    return;
  }
  std::vector<string> ids;
  // A job held here is a job whatever its id looks like: a submit host
  // named by its address ends in numbers too.
  ScheddJob* sj = d->findJob(id);
  if (sj) {
    // Only the ids are copied, so the job reference can be dropped before the loop, which looks
    // each step up afresh and copes with one that has gone meanwhile.
    if (Job* job = sj->_job) {
      Job::cursor_t c = nullptr;
      for (Step* s = job->getFirstJobStep(c); s; s = job->getNextJobStep(c)) ids.push_back(s->id());
    }
    sj->rel_jobRef(kFn);
  } else if (!names_step) {
    dprintfx(D_ALWAYS, "TERMINATE_STEP: No ScheddJob found for job %s.\n", id.c_str());
    dprintfx(D_TRANSACTION, "TERMINATE_STEP: Assuming job %s already removed.\n", id.c_str());
    status = KmDaemon::send_ack(*stream, -2);
    return;
  } else {
    ids.push_back(id);
  }
  // The user named in the step's messages is the one the connection
  // proved, not the one the request claims.
  const PeerIdentity* peer = peerIdentity();
  string actor = peer && peer->authenticated && peer->user.length() > 0 ? peer->user : user;
  // The answer value carries over from step to step. If the second of three steps is not held, the
  // answers are 1, -2, -2, even though the third is terminated.
  int request = 1;
  status = 1;
  for (string& sid : ids) {
    ScheddStep* ss = d->findStep(sid, kFn);
    if (!ss) {
      dprintfx(D_ALWAYS, "TERMINATE_STEP: No ScheddStep found for step %s.\n", sid.c_str());
      if (KmDaemon::send_ack(*stream, -2) <= 0) status = 0;
      assume_step_removed(*d, sid, kFn);
      request = -2;
      continue;
    }
    string why;
    // The system hold check runs only after mayTerminate has passed, so why holds the message of
    // the check that failed.
    if (!mayTerminate(peer, verify, user, owner_of(ss), sid, why) ||
        (type == TERMINATE_BY_SYSTEM_HOLD && !maySystemHold(peer, user, sid, why))) {
      dprintfx(D_ALWAYS, "%s\n", why.c_str());
      if (KmDaemon::send_ack(*stream, -3) <= 0) status = 0;
      ss->rel_stepRef(kFn);
      return;
    }
    bool container = ss->step && ss->step->_container_step;
    // The third argument is true for a request without a verify name, the kind mayTerminate
    // accepts only from an administrator or a cluster daemon.
    if (!JobControl::mayTerminateContainer(container, type, verify.length() == 0, actor, sid, why)) {
      dprintfx(D_ALWAYS, "%s\n", why.c_str());
      if (KmDaemon::send_ack(*stream, -3) <= 0) status = 0;
      ss->rel_stepRef(kFn);
      return;
    }
    // A null signal pointer tells terminate_step that the request gave no signal, which a plain
    // number such as 0 could not.
    terminate_step(*d, ss, actor, type, sig_given ? &sig : nullptr, "LmDaemon::JobControlSignalCommand");
    if (type == TERMINATE_BY_SIGNAL && !sig_given) {
      dprintfx(D_TRANSACTION, "SIGNAL_STEP: Can not get signal value for step %s.\n", sid.c_str());
      // This replaces an earlier -2 and stays for the steps that follow, unless one of them is not
      // found and sets -2 again.
      request = -4;
    }
    ss->rel_stepRef(kFn);
    if (KmDaemon::send_ack(*stream, request) <= 0) status = 0;
  }
}
