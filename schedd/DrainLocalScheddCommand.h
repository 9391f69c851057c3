// DrainLocalScheddCommand (DrainCmd 45, stream socket) is the order the
// scheduling daemon gives itself when the spool cannot be written. It is
// queued on the daemon's local command queue (KmDaemon::queueLocalScheddCommand)
// and never crosses the network: its do_command runs
// KmDaemon::drainCommand(true) with the Configuration lock held exclusively
// and writes nothing. A daemon that an administrator drained after this was
// queued (drained or draining, drainedBeforeSpoolError set) is left as it
// is, mark included. Reference counted; the queue holds it until it ran.
#pragma once

#include "fwork/AllCommands.h"
#include "net/OutboundTransAction.h"

class DrainLocalScheddCommand : public OutboundTransAction {
 public:
  DrainLocalScheddCommand() : OutboundTransAction(DrainCmd, SockStream) {}
  void do_command() override;
  void log_trans_start() override;
  void log_trans_end() override;
};
