// TaskInstancePidsUpdateInboundTransaction (TaskInstancePidsUpdateCmd 122):
// the step's parallel task manager names the process ids of the task
// instances. Read: the count, then that many pids in task order. The count
// must lie between 0 and the step's task-instance count (it sizes the pid
// array): any other count is refused, read no further and not answered.
// Otherwise the job manager takes the pids (updateTaskPids) and int 1 is
// answered. A truncated request changes nothing and is not answered.
#pragma once

#include "fwork/InboundTransAction.h"

class TaskInstancePidsUpdateInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
};
