// AcctEventCommand (AcctEventCmd 61): the administrator records an
// accounting event on the node: a CtlParms whose first command name is the
// event's name; the usage of every step is collected under event code 2
// with that name (StarterTable::job_usage). Further names are ignored; an
// unreadable request or an empty list is logged and records nothing.
// Nothing is answered. Only the master of this machine may send it
// (InboundMasterCmd); refused while the daemon shuts down.
#pragma once

#include "InboundMasterCmd.h"
#include "util/String.h"

class AcctEventCommand : public InboundMasterCmd {
 public:
  void do_command() override;

  // The event's name (the first of the list).
  string event;

 protected:
  const char* orderName() const override { return "AcctEventStartd"; }
};
