// HierarchicalStatusFailOutboundTransaction (HierarchicalStatusCmd 158,
// prefix "H_STATUS_FAIL") takes a status list that the parent execution
// daemon refused or could not be given straight to the step's scheduling
// daemon, in the same wire form as HierarchicalStatusOutboundTransaction;
// its usages go when this step is terminated here and its accounting is on.
// Answers: 99 is answered with the node's number of networks as for the
// normal form; a negative answer means the scheduling daemon does not know
// the step, which is then removed from this node (a Startd::startRemoveJob
// thread; a thread that cannot start ends the daemon with exit code 1).
// A failed try is retried until the daemon begins to shut down.
#pragma once

#include "HierarchicalOutboundTransaction.h"

class HierarchicalStatusFailOutboundTransaction : public HierarchicalOutboundTransaction {
 public:
  HierarchicalStatusFailOutboundTransaction(StartdStep* step, int retry_count, int retry_max);

  void do_command() override;
  int reInit(int tries) override;
};
