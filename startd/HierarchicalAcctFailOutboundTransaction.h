// HierarchicalAcctFailOutboundTransaction (HierarchicalAcctCmd 160, prefix
// "H_ACCT_FAIL") takes an accounting list that the parent execution daemon
// refused or could not be given straight to the step's scheduling daemon, in
// the same wire form as HierarchicalAcctOutboundTransaction. A refusal is
// only logged; a failed try is retried until the daemon begins to shut down.
#pragma once

#include "HierarchicalOutboundTransaction.h"

class HierarchicalAcctFailOutboundTransaction : public HierarchicalOutboundTransaction {
 public:
  HierarchicalAcctFailOutboundTransaction(StartdStep* step, int retry_count, int retry_max);

  void do_command() override;
  int reInit(int tries) override;
};
