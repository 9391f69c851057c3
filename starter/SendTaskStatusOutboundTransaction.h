// SendTaskStatusOutboundTransaction (SendTaskStatusCmd 168): the starter of
// an MPICH step's node without the master task tells the master task's
// starter how one of its tasks ended. Sent: the task id, the task's wait
// status, whether a soft limit of the step was exceeded (0/1), end of
// record; nothing is answered.
//
// Retry rule (reInit): a task that exited (no signal in its wait status) is
// dropped after its first failed try; one ended by a signal is tried again
// while retry_count is at most retry_max (2), then dropped with gave_up
// set. The sender orders the step removed when gave_up is set once the
// queue is done with the transaction: reInit runs on the queue's thread,
// where the step's end (which ends the starter) cannot be run.
// Not thread-safe: one queue sends it at a time; gave_up is read after the
// queue has drained.
#pragma once

#include "StarterOutboundTransaction.h"

class SendTaskStatusOutboundTransaction : public StarterOutboundTransaction {
 public:
  SendTaskStatusOutboundTransaction(int task_id, int exit_code, int limit_exceeded);
  void do_command() override;
  int reInit(int tries) override;
  const char* name() const override { return "Task Status"; }

  int task_id;
  int task_exit_code;
  int limit_exceeded;
  // Set when the last try failed and the step must be removed.
  bool gave_up = false;
};
