// QueryMachineVersionCommand (QueryMachineVersionCmd 234): a scheduling
// daemon asks for the execution daemons' protocol versions. Nothing is
// written on the request's stream: the asking machine's scheduling daemon
// gets the names and versions of every machine whose execution daemon runs
// as a transaction of its own (ResMgrDaemon::forwardStartdUpdateInfoToSchedd
// with startd_flag 0). Since the answer goes to the asking machine, it is
// taken only from a daemon of a machine of the configuration
// (refuse_unless_configured_daemon). Gives up the framework's thread
// control.
#pragma once

#include "fwork/InboundTransAction.h"

class QueryMachineVersionCommand : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
  void set_thread_control() override;
};
