// CompleteJobInboundTransaction (CompleteJobCmd 89): the submitting program
// of a job asks the scheduling daemon to complete the whole job. The
// request is the job id and the job's submission time (a 32-bit int; 0
// means "do not compare"); the answer is one int, the result of
// KmDaemon::completeJobCommand: 0 when the completion was started, -1 when
// the request could not be read, the job is unknown, its submission time
// differs, its completion is already under way, or the peer may not
// complete it.
//
// Only the job's owner, as the connection's credential proves it, an
// administrator or a cluster daemon may complete a job; the user name the
// job carries is compared with the authenticated peer, never with anything
// the request says.
//
// Threads: runs on its transaction thread and holds no lock of its own;
// completeJobCommand takes the step locks it needs.
#pragma once

#include "fwork/InboundTransAction.h"

class PeerIdentity;

class CompleteJobInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;

  // Whether peer may complete a job owned by the user named owner.
  static bool mayComplete(const PeerIdentity* peer, const string& owner);
};
