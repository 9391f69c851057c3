// SendTaskStatusInboundTransaction (SendTaskStatusCmd 168): another starter
// of an MPICH step reports how one of its tasks ended. Read: the task id,
// the exit code, whether a limit was exceeded; the job manager takes them
// with the sending machine's name (processTaskStatus). Nothing is answered;
// a truncated report changes nothing.
//
// Only a starter of the step may report: the filter refuses a peer that is
// not authenticated as root or the product account, and one whose machine
// is not in the step's host list (a report from elsewhere could end the
// step). The identity is the connection's (its MUNGE credential, or the
// kernel's on a unix socket), never a field of the message; a refused
// report is logged and its connection ends.
#pragma once

#include "fwork/InboundTransAction.h"

class SendTaskStatusInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
