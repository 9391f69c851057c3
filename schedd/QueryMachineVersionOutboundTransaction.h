// QueryMachineVersionOutboundTransaction (QueryMachineVersionCmd 234) asks
// the resource manager for the protocol versions of the execution daemons:
// an empty record. The answer comes back on its own connection as
// ForwardStartdInfoTransaction 228. A failed try is retried. It runs without
// the process's thread control, so a start waiting for the versions does not
// hold it up.
#pragma once

#include "net/OutboundTransAction.h"

class QueryMachineVersionOutboundTransaction : public OutboundTransAction {
 public:
  QueryMachineVersionOutboundTransaction();

  void do_command() override;
  void set_thread_control() override;
  // A query that is dropped unsent is no longer on its way.
  void purge() override;
  void cancel() override;
};
