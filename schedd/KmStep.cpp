#include "schedd/KmStep.h"

Step* KmStep::createKmStep() {
  return new KmStep;
}

Status::state_code KmStep::establishMachineState() {
  switch (state()) {
    case STATE_PENDING:
      return Status::STATE_PENDING;
    case STATE_STARTING:
      return Status::STATE_READY;
    case STATE_RUNNING:
    case STATE_COMPLETE_PENDING:
    case STATE_REJECT_PENDING:
    case STATE_REMOVE_PENDING:
    case STATE_VACATE_PENDING:
    case STATE_PREEMPT_PENDING:
      return Status::STATE_RUNNING;
    case STATE_COMPLETED:
      return Status::STATE_COMPLETED;
    case STATE_REMOVED:
      return Status::STATE_REMOVED;
    case STATE_PREEMPTED:
    case STATE_RESUME_PENDING:
      return Status::STATE_PREEMPTED;
    default:
      return Status::STATE_UNINITIALIZED;
  }
}
