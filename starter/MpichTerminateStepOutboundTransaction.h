// MpichTerminateStepOutboundTransaction (MpichTerminateStepCmd 166): the
// starter of an MPICH step's master task asks the scheduling daemon to end
// the whole step after a task ended abnormally. Sent: the step id, the
// message the step's record keeps, end of record; nothing is answered.
// A failed try is retried by the base's rule (retry_max 3).
// Ownership: both strings are copies.
// Not thread-safe: one queue sends it at a time.
#pragma once

#include "StarterOutboundTransaction.h"
#include "util/String.h"

class MpichTerminateStepOutboundTransaction : public StarterOutboundTransaction {
 public:
  MpichTerminateStepOutboundTransaction(const string& message, const string& step_id);
  void do_command() override;
  const char* name() const override { return "MpichTerminateStep"; }

  string error_msg;
  string step_id;
};
