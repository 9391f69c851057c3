// HierarchicalAcctUpdateInboundTransaction (HierarchicalAcctCmd 160,
// "HierarchicalAcctCmd"): a child execution daemon sends a step's
// accounting up the node tree (prefix "H_ACCT_RECEIVE"). Wire: step id, the
// status list, end of record; answer: int and end of record. A step id or a
// list that cannot be read ends the transaction without an answer. The
// answer goes at once: 1 when the step is known here and the sender (the
// authenticated peer's machine, not a field of the message) is one of its
// direct children in the tree, else -1, upon which the child sends its
// accounting to the scheduling daemon itself. An accepted report is then
// taken into the step's accounting cycle under the children status lock
// (StartdStep::acctFromChild). Only a daemon of this cluster is heard.
// Refused while the daemon shuts down.
#pragma once

#include "HierarchicalInboundTransaction.h"

class HierarchicalAcctUpdateInboundTransaction : public HierarchicalInboundTransaction {
 public:
  HierarchicalAcctUpdateInboundTransaction() { msg_prefix = "H_ACCT_RECEIVE"; }
  void do_command() override;
};
