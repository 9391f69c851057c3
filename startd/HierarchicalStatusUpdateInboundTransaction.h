// HierarchicalStatusUpdateInboundTransaction (HierarchicalStatusCmd 158,
// "HierarchicalStatusCmd"): a child execution daemon reports a step's
// status up the node tree (prefix "H_STATUS_RECEIVE"). Wire: step id,
// dispatch time, the status list, the rest of the record; answer: int and
// end of record. A step id or dispatch time that cannot be read, or a step
// this node does not know, ends the transaction without an answer. This
// node collects no node-tree status of its own: a report for a step it
// knows is read past and answered -1, upon which the child sends the
// report to the scheduling daemon itself, so nothing is lost. Only a
// daemon of this cluster is heard. Refused while the daemon shuts down.
#pragma once

#include "HierarchicalInboundTransaction.h"

class HierarchicalStatusUpdateInboundTransaction : public HierarchicalInboundTransaction {
 public:
  HierarchicalStatusUpdateInboundTransaction() { msg_prefix = "H_STATUS_RECEIVE"; }
  void do_command() override;
};
