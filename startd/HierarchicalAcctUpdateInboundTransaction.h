// HierarchicalAcctUpdateInboundTransaction (HierarchicalAcctCmd 160,
// "HierarchicalAcctCmd"): a child execution daemon sends a step's
// accounting up the node tree (prefix "H_ACCT_RECEIVE"). Wire: step id, the
// status list, end of record; answer: int and end of record. A step id that
// cannot be read, or a step this node does not know, ends the transaction
// without an answer. This node rolls up no node-tree accounting of its own:
// a report for a step it knows is read past and answered -1, upon which the
// child sends its accounting to the scheduling daemon itself. Only a daemon
// of this cluster is heard. Refused while the daemon shuts down.
#pragma once

#include "HierarchicalInboundTransaction.h"

class HierarchicalAcctUpdateInboundTransaction : public HierarchicalInboundTransaction {
 public:
  HierarchicalAcctUpdateInboundTransaction() { msg_prefix = "H_ACCT_RECEIVE"; }
  void do_command() override;
};
