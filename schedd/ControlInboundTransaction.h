// ControlInboundTransaction (ControlCmd 71, registered as "Purge", from the
// control command): an administrator's purge of machines. It reads one
// CtlParms (the requester and the host list, Commandlist) and checks it:
// the requester named in the parameters must be the authenticated peer (or
// the peer a cluster daemon) and an administrator. Only then does it answer:
// the int 0 for a refused request (logged, nothing purged), 1 for an
// accepted one, whose hosts are then purged in order
// (KmDaemon::purgeCommand).
// Ownership: ctl_parms is the transaction's (one reference, dropped by the
// destructor).
#pragma once

#include "fwork/InboundTransAction.h"

class CtlParms;

class ControlInboundTransaction : public InboundTransAction {
 public:
  ~ControlInboundTransaction() override;
  void do_command() override;
  // Whether ctl_parms may purge: the reason of a refusal is logged.
  bool permitted();

  CtlParms* ctl_parms = nullptr;
};
