// HierarchicalStatusOutboundTransaction (HierarchicalStatusCmd 158, prefix
// "H_STATUS_SEND") carries the Status collected for a step on this node and
// below it to the parent execution daemon, or to the step's scheduling
// daemon: step id, dispatch time (32 bits), the (machine, Status) list with
// this node's own pair first (full form when the step's oldest protocol
// version is below CV_VERSION_STATUS_FAST_PATH, fast path from it); below
// CV_VERSION_ROLLUP_USAGES an end of record and a second, empty record; from
// it, when the first pair's Status is
// terminated and the step's accounting is on, the step's cumulative step and
// starter usages, then the end of record. The answer is one int in a record
// of its own: 1 taken, -1 refused, 99 taken (scheduling daemon only) with a
// request for the node's number of networks, which follows in one more
// record.
//
// Tried once: a refusal, or a try that fails (no connection, no answer),
// hands a copy of the list to a HierarchicalStatusFailOutboundTransaction
// for the scheduling daemon (reInit then answers REMOVE); when that daemon's
// host is not known the try's end zeroes the step's cumulative usages.
// Its end (destructor) removes a terminated step's run directory and merges
// its starter's logs, under the step lock.
#pragma once

#include "HierarchicalOutboundTransaction.h"

class HierarchicalStatusOutboundTransaction : public HierarchicalOutboundTransaction {
 public:
  HierarchicalStatusOutboundTransaction(StartdStep* step, int retry_count, int retry_max);
  ~HierarchicalStatusOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

 private:
  void sendFailureForm();
};
