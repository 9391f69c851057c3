// RemoveStartdMonitoringOutboundTransaction (RemoveStartdMonitoringCmd 201)
// asks the region manager the node is leaving to stop watching it: an empty
// record (the region manager knows the node from the connection), no
// answer. region_mgr names the region manager being left; it stays with
// the transaction and is not sent. Retried until sent or its queue is
// discarded (the framework's reInit).
// Ownership: the queue owns the transaction.
#pragma once

#include "net/OutboundTransAction.h"
#include "util/String.h"

class RemoveStartdMonitoringOutboundTransaction : public OutboundTransAction {
 public:
  explicit RemoveStartdMonitoringOutboundTransaction(const string& old_region_mgr);
  ~RemoveStartdMonitoringOutboundTransaction() override = default;

  void do_command() override;

  string region_mgr;
};
