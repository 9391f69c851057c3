// RegMgrInfoOutboundTransAction (RegmgrInfoTransaction 208) is the region
// manager's sign of life to the resource manager: an empty record, no
// answer. A failed try is retried by the queue (the default reInit).
// Reference counted; the resource manager's queue owns it once queued.
// Gives up the thread control.
#pragma once

#include "net/EmptyRecordOutboundTransaction.h"

class RegMgrInfoOutboundTransAction : public EmptyRecordOutboundTransaction {
 public:
  RegMgrInfoOutboundTransAction();
};
