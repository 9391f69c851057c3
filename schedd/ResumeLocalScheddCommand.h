// ResumeLocalScheddCommand (ResumeCmd 46, stream socket) is the order the
// scheduling daemon gives itself when the spool is writable again. It is
// queued on the daemon's local command queue (KmDaemon::queueLocalScheddCommand)
// and never crosses the network: its do_command runs
// KmDaemon::resumeCommand() with the Configuration lock held exclusively
// and writes nothing, but only while the daemon is drained or draining for
// the spool (drainedBeforeSpoolError false): a drain an administrator asked
// for after this was queued stands. Reference counted; the queue holds it
// until it ran.
#pragma once

#include "fwork/AllCommands.h"
#include "net/OutboundTransAction.h"

class ResumeLocalScheddCommand : public OutboundTransAction {
 public:
  ResumeLocalScheddCommand() : OutboundTransAction(ResumeCmd, SockStream) {}
  void do_command() override;
  void log_trans_start() override;
  void log_trans_end() override;
};
