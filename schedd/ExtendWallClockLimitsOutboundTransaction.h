// ExtendWallClockLimitsOutboundTransaction (JobModifyCmd 35, which the
// execution daemon takes as an extension of the step's wall-clock limits)
// sends the step id, the seconds added (XDR 64-bit), the hard and the soft
// flag and the end of record to the step's primary machine; no answer is
// read. A failed try is retried without limit; a purged order is dropped
// without a word.
//
// Ownership and threads: those of OutboundStepTransAction.
#pragma once

#include <cstdint>

#include "OutboundStepTransAction.h"

class ExtendWallClockLimitsOutboundTransaction : public OutboundStepTransAction {
 public:
  // index: the primary machine's place in the step's machine list.
  // REQUIRES the step lock, shared or exclusive.
  ExtendWallClockLimitsOutboundTransaction(ScheddStep* ss, int index, int64_t inc_sec, int inc_hard, int inc_soft,
                                           const string& primary_node) REQUIRES_SHARED(ss);

  void do_command() override;

  int64_t inc_sec;
  int inc_hard;
  int inc_soft;
  string primary_node;
};
