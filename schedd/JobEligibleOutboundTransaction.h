// JobEligibleOutboundTransaction (JobEligibleCmd 235) tells the resource
// manager when a step became eligible to run: the step id, the step's
// eligibility time as a 32-bit int, end of record. Nothing is read back. A
// failed try is retried (the default reInit) until it goes through.
//
// Ownership: holds one step reference on its ScheddStep from construction
// to destruction. While queued, the notice is listed among the step's active
// transactions (which hold a transaction reference) and taken off the list
// when its queue lets it go. Reference counted; the resource manager's queue
// owns it once queued. Not thread-safe: one queue thread runs a notice.
#pragma once

#include "net/OutboundTransAction.h"

class ScheddStep;

class JobEligibleOutboundTransaction : public OutboundTransAction {
 public:
  explicit JobEligibleOutboundTransaction(ScheddStep* step);
  ~JobEligibleOutboundTransaction() override;

  void do_command() override;
  void enqueued(MachineQueue* q) override;
  void dequeued() override;

  ScheddStep* ss;
};
