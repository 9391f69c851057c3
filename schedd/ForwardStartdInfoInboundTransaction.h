// ForwardStartdInfoInboundTransaction (ForwardStartdInfoTransaction 228,
// from the resource manager) brings the protocol versions of the execution
// daemons: a vector of machine names and a vector of versions, in one record;
// nothing is answered. Each version becomes that machine's last known one;
// the starts waiting for versions (KmDaemon::updateStepOldestCVVersion) are
// woken when one changed, and the outstanding query is over in any case. It
// runs without the process's thread control, beside the waiting start.
#pragma once

#include "fwork/InboundTransAction.h"

class ForwardStartdInfoInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
  void set_thread_control() override;
  // Only a cluster daemon (the resource manager) may report versions.
  int commandFilter() override;
};
