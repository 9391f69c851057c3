// InboundStartd is the base of the execution daemon's own handlers: its
// filter refuses every transaction while the daemon shuts down (the command
// driver then logs the refusal and runs nothing). InboundUserCmd, the base
// of requests that user programs send through the node, keeps the rule.
//
// senderIsDaemon is the check of the requests that only a starter or a
// daemon of this cluster may make (authenticated as root or the product
// account on a machine of the cluster, or over the daemon's own unix
// socket); a refusal is logged with what.
//
// The scheduling daemon's direct orders about one step open alike:
// readStepId reads the step id, admitStepOrder writes the command trace and
// checks the sender. Both answer false on a failure (a failed read clears
// the success word); neither answers the peer.
#pragma once

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class PeerIdentity;

// The check of senderIsDaemon for handlers on other bases: true when peer
// is an authenticated daemon or starter of this cluster, else logged with
// what and false.
bool startd_sender_is_daemon(const PeerIdentity* peer, const char* what);

class InboundStartd : public InboundTransAction {
 public:
  int commandFilter() override;

  // Whether peer is the master of this machine: an authenticated cluster
  // daemon (root or the product account) connected over loopback or the
  // daemon's unix socket, or claiming this machine's name. The orders and
  // notices that only the local master gives check it (refusals are the
  // caller's to log).
  static bool senderIsLocalMaster(const PeerIdentity* peer);

 protected:
  bool senderIsDaemon(const char* what) const;
  // Reads the step id into id; when it ends the request (last) the rest of
  // the record is skipped. A failed read logs failure as it is given.
  bool readStepId(string& id, const char* failure, bool last = true);
  // Logs "@@@ <what> stepid <id>" (command trace), then senderIsDaemon(what).
  bool admitStepOrder(const char* what, const string& id) const;
};

class InboundUserCmd : public InboundStartd {};
