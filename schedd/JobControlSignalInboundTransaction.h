// JobControlSignalInboundTransaction (JobControlSigCmd 220) is a user's or
// an administrator's request, through the programming interface, to
// remove, vacate, hold or signal a step or every step of a job: the id,
// the requesting user name, the terminate type, the verify user name
// (empty for a request made as administrator), the signal number and
// whether a signal is given, in one record.
//
// Who may ask is decided by the connection's authenticated identity, never
// by the names in the request: a request with a verify name must come from
// the job's owner, one without from an administrator (or a cluster
// daemon, as for the purge request). A system hold is an administrator's
// (or a cluster daemon's) alone: the job's owner may not set one.
// A container step is only removed, and only by a request without a
// verify name (an administrator's); any other order for it is refused.
//
// Answers, one int each: -1 for an unreadable request or an empty id; -2
// for an id that is no job or step held here; then one answer per step of
// the request in the job's order, the request's status so far (1, or -2
// after a step not held, -4 after a signal request without a signal); -3
// for a refused step, which ends the request.
#pragma once

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class PeerIdentity;

class JobControlSignalInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;

  // Whether peer may terminate a step whose job belongs to owner; verify is
  // the request's verify user name. On a refusal why holds the message.
  static bool mayTerminate(const PeerIdentity* peer, const string& verify, const string& requester,
                           const string& owner, const string& step_id, string& why);
  // Whether peer may put a step on system hold; requester is the request's
  // user name, named in why on a refusal.
  static bool maySystemHold(const PeerIdentity* peer, const string& requester, const string& step_id,
                            string& why);
};
