// RegMgrNotifyOutboundTransAction (RegMgrNotifyCmd 189) tells the master of
// this machine that its region manager runs: an empty record, no answer. A
// failed try is retried by the queue (the default reInit). Reference
// counted; the master's queue owns it once queued. Gives up the thread
// control.
#pragma once

#include "net/EmptyRecordOutboundTransaction.h"

class RegMgrNotifyOutboundTransAction : public EmptyRecordOutboundTransaction {
 public:
  RegMgrNotifyOutboundTransAction();
};
