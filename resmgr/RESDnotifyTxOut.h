// RESDnotifyTxOut (RESDnotifyCmd 193) tells the master of this machine that
// the resource manager is up: an empty record, no answer. A failed try is
// retried by the queue (the default reInit). Reference counted; the master's
// queue owns it once queued.
#pragma once

#include "net/EmptyRecordOutboundTransaction.h"

class RESDnotifyTxOut : public EmptyRecordOutboundTransaction {
 public:
  RESDnotifyTxOut();
};
