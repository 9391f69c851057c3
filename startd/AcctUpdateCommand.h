// AcctUpdateCommand (AcctUpdateCmd 60) sends a terminated step's accounting
// from this node to the job's scheduling daemon: the step id, then a Status
// that carries the local state and a copy of the step's dispatch usage (full
// form below CV_VERSION_STATUS_FAST_PATH, else fast path), end of record; the
// answer is one int (-1 refused). Without a local status nothing is sent.
// Retries: while the daemon is not shutting down and the status carried is
// terminated. The transaction holds the step (a reference on its job).
#pragma once

#include "HierarchicalOutboundTransaction.h"

class AcctUpdateCommand : public HierarchicalOutboundTransaction {
 public:
  explicit AcctUpdateCommand(StartdStep* step);

  void do_command() override;
  int reInit(int tries) override;
};
