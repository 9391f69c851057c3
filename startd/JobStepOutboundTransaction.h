// JobStepOutboundTransaction (JobStepCmd 128) hands a step to the
// pre-started starter it was bound to: under the step lock its tree level
// and its Job, end of record; then one int (not interpreted), on whose
// receipt the step's Flags get 0x2000 (the starter has the step). A failed
// try is retried three times (none at shutdown), then dropped.
#pragma once

#include "StartdOutboundTransaction.h"

class JobStepOutboundTransaction : public StartdOutboundTransaction {
 public:
  explicit JobStepOutboundTransaction(StartdStep* step);
  void do_command() override;
  int reInit(int tries) override;

  int retry_count = 0;
  int retry_max = 3;
};
