// RemoveInboundTransaction takes a cancel command (RemoveCmd 39): one
// CvCancelParms object, end of record; answered with one int, the number
// of steps whose removal was ordered (-1 when the parameters could not be
// read or were not cancel parameters). The parameters name jobs by their
// lists: Userlist the owners, Hostlist the hosts of the scheduling daemons
// that hold them; an empty list does not restrict, and parameters with
// both lists empty name nothing.
//
// Who cancels is the authenticated peer, never what the parameters say: a
// user is who the connection's credential proves; a cluster daemon (the
// scheduling daemon that passes on a command of another cluster, whose
// user it has mapped) speaks for the user the parameters name. An
// unauthenticated peer cancels nothing. A named step is removed only when
// the one who cancels owns its job or is an administrator (CORVA_ADMIN);
// every refusal is logged. The removal itself is
// NegotiatorDaemon::cancelSteps.
#pragma once

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class CmdParms;
class PeerIdentity;

class RemoveInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;

  // The user on whose behalf peer sends parms: "" when nobody can be
  // trusted to have sent them (the reason is logged).
  static string issuer(const PeerIdentity* peer, const CmdParms& parms);
  // Whether issuer may cancel a job owned by owner.
  static bool mayCancel(const string& issuer, const string& owner);
};
