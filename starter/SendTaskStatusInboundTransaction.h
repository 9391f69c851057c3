// SendTaskStatusInboundTransaction (SendTaskStatusCmd 168): another starter
// of an MPICH step reports how one of its tasks ended. Read: the task id,
// the exit code, whether a limit was exceeded; the job manager takes them
// with the sending machine's name (processTaskStatus). Nothing is answered;
// a truncated report changes nothing.
#pragma once

#include "fwork/InboundTransAction.h"

class SendTaskStatusInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
};
