// RegMgrInfoInboundTransaction (RegmgrInfoTransaction 208): a region
// manager's sign of life, an empty record; nothing is answered. A machine
// marked as an active region manager has its region-manager time stamp set
// to now; any other is logged and left alone. The sender must be a daemon
// of a machine of the cluster (InboundColTransAction). Gives up the thread
// control.
#pragma once

#include "InboundColTransAction.h"

class RegMgrInfoInboundTransaction : public InboundColTransAction {
 public:
  void set_thread_control() override;
  void do_command() override;
  static void apply(ResMgrMachine* m, int now);
};
