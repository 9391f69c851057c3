// HierarchicalAcctOutboundTransaction (HierarchicalAcctCmd 160, prefix
// "H_ACCT_SEND") carries the accounting collected for a step on this node and
// below it to the parent execution daemon or the step's scheduling daemon:
// step id, the (machine, Status) list whose every Status carries its own
// copy of that machine's dispatch usage (full form when the step's oldest
// protocol version is below CV_VERSION_STATUS_FAST_PATH, fast path from it),
// end of record; the answer is
// one int (1 taken, -1 refused) in a record of its own.
// Tried once: a refusal or a failed try hands a copy of the list to a
// HierarchicalAcctFailOutboundTransaction for the scheduling daemon (reInit
// then answers REMOVE).
#pragma once

#include "HierarchicalOutboundTransaction.h"

class HierarchicalAcctOutboundTransaction : public HierarchicalOutboundTransaction {
 public:
  HierarchicalAcctOutboundTransaction(StartdStep* step, int retry_count, int retry_max);

  void do_command() override;
  int reInit(int tries) override;

 private:
  void sendFailureForm();
};
