// UserTasksTerminatedInboundTransaction (UserTasksTerminatedTx 117): the
// starter says that all user tasks of its step have ended. Read: the step
// id; answered 1 (also for a step no longer here); the step's activity
// becomes user-tasks-terminated (0x4000), so it can no longer be
// preempted. Carried out during shutdown as well; only a starter or daemon
// of this cluster may send it (anyone else is answered 1 and changes
// nothing).
#pragma once

#include "InboundStartd.h"

class UserTasksTerminatedInboundTransaction : public InboundStartd {
 public:
  int commandFilter() override { return 0; }
  void do_command() override;
};
