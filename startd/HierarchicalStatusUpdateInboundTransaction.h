// HierarchicalStatusUpdateInboundTransaction (HierarchicalStatusCmd 158,
// "HierarchicalStatusCmd"): a child execution daemon reports a step's
// status up the node tree (prefix "H_STATUS_RECEIVE"). Wire: step id,
// dispatch time, the status list, for a finished step with accounting the
// child's cumulative usages (from CV_VERSION_ROLLUP_USAGES), the end of
// the record; answer: int and end of record.
//
// A step id or dispatch time that cannot be read, or a step this node does
// not know, ends the transaction without an answer (the child then sends
// its report to the scheduling daemon). Answered -1: another dispatch time
// than the step's (0 is not compared), a first state that is neither the
// expected one nor terminated (unless any is expected or a fresh report
// was asked for), a record that cannot be read, a sender that is not one of
// the step's direct children (the sender is the host the connection's
// authentication names, never a field of the message), and a cycle opened
// by the report whose status file record could not be written (its pairs
// are kept). Otherwise answered 1 and the report goes into the step's
// roll-up (StartdStep::takeChildReport); a repeat counts nothing.
// Only a daemon of this cluster is heard. Refused while the daemon shuts
// down.
#pragma once

#include "HierarchicalInboundTransaction.h"

class HierarchicalStatusUpdateInboundTransaction : public HierarchicalInboundTransaction {
 public:
  HierarchicalStatusUpdateInboundTransaction() { msg_prefix = "H_STATUS_RECEIVE"; }
  void do_command() override;
};
