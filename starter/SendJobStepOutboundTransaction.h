// SendJobStepOutboundTransaction (SendJobStepCmd) fetches the starter's step
// from the execution daemon (or, from the parallel manager, the full job
// from the scheduling daemon): it sends the step id and the starter's pid,
// reads the acknowledgement and, when it is non-zero, the hierarchical level
// (from the execution daemon only) and the job, which it decodes into `job`.
// An acknowledgement of 0 sets the starter's cmd_status to RC_FAIL.
// `job` and `step_id` stay the caller's.
#pragma once

#include "StarterOutboundTransaction.h"
#include "util/String.h"

class Job;

class SendJobStepOutboundTransaction : public StarterOutboundTransaction {
 public:
  SendJobStepOutboundTransaction(Job* j, string* id);
  void do_command() override;
  const char* name() const override { return "SendJobStep"; }
  // Whom the request goes to (CV_XactStartd, or CV_XactSchedd).
  void setReceiver(int r) { receiver = r; }

  Job* job;
  string* step_id;
  // The level the execution daemon sent, -1 when none came.
  int level = -1;
};
