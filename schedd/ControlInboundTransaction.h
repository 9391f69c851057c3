// ControlInboundTransaction (ControlCmd 71, registered as "Purge", from the
// control command): an administrator's purge of machines. It reads one
// CtlParms (the requester and the host list, Commandlist) and replies the
// int 1 at once, before any check, so that the control command learns
// nothing of a refusal: refusals and the purge itself only go to the log.
// The requester named in the parameters must be the authenticated peer (or
// the peer a cluster daemon) and an administrator; each host is then purged
// in order (KmDaemon::purgeCommand).
// Ownership: ctl_parms is the transaction's (one reference, dropped by the
// destructor).
#pragma once

#include "fwork/InboundTransAction.h"

class CtlParms;

class ControlInboundTransaction : public InboundTransAction {
 public:
  ~ControlInboundTransaction() override;
  void do_command() override;

  CtlParms* ctl_parms = nullptr;
};
