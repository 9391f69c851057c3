// SendStatusOutboundTransaction (JobStatusCmd 63) reports a step's Status on
// this machine to the step's scheduling daemon: the step id, the dispatch
// time (32-bit), the Status (fast path for peers at protocol version 220 and
// above, element form below), end of record; then the answer (1 accepted,
// 99 accepted and the number of networks wanted, -1 refused). Only the
// Status is copied at construction, so the step may change meanwhile.
// A failed try is retried three times, then dropped (logged).
#pragma once

#include <ctime>

#include "fwork/OutboundTransAction.h"
#include "job/Status.h"
#include "util/String.h"

class StartdStep;

class SendStatusOutboundTransaction : public OutboundTransAction {
 public:
  explicit SendStatusOutboundTransaction(StartdStep* step);

  void do_command() override;
  int reInit(int tries) override;

  string step_id;
  time_t dispatch_time = 0;
  Status status_copy;
};
