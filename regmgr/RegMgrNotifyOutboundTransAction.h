// RegMgrNotifyOutboundTransAction (RegMgrNotifyCmd 189) tells the master of
// this machine that its region manager runs: an empty record, no answer. A
// failed try is retried by the queue (the default reInit). Reference
// counted; the master's queue owns it once queued. Gives up the thread
// control.
#pragma once

#include "net/OutboundTransAction.h"

class RegMgrNotifyOutboundTransAction : public OutboundTransAction {
 public:
  RegMgrNotifyOutboundTransAction();
  void set_thread_control() override;
  void do_command() override;
};
