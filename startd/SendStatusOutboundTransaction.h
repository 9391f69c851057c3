// SendStatusOutboundTransaction (JobStatusCmd 63) reports a step's Status on
// this machine to the job's scheduling daemon (or to a purge command that
// waits on a port of its own): the step id, the dispatch time (32-bit), the
// Status (full form for a peer below CV_VERSION_STATUS_FAST_PATH, else fast
// path); for a terminated step with accounting on, from
// CV_VERSION_ROLLUP_USAGES on, the step's cumulative step and starter usages;
// end of record (a second, empty one when the step's oldest version is below
// CV_VERSION_ROLLUP_USAGES). A step whose oldest version is unknown (its
// status file could not be read back) is sent in the newest form both ends
// speak, a terminated one with its usages. The answer: 99 asks for
// the node's number of networks, which follows in a record of its own; a
// negative one means the receiver does not know the step (a terminated
// step's files are removed, a running step is removed from the node).
//
// The Status is a copy made at construction (none when the step has no
// status here: nothing is sent). The transaction holds the step (a
// reference on its job) until it goes; its end removes a terminated step's
// run directory and merges its starter's logs.
// Retries: without limit toward the scheduling daemon while the step is in
// the starter table, or has left it with its status file in the terminated
// directory and the status is final; toward a purge command not at all.
#pragma once

#include "HierarchicalOutboundTransaction.h"

class SendStatusOutboundTransaction : public HierarchicalOutboundTransaction {
 public:
  explicit SendStatusOutboundTransaction(StartdStep* step);
  ~SendStatusOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  int purge_command_port;
};
