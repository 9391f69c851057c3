// StepLimitOutboundTransaction (StepLimitCmd 90) tells the central manager
// that a step reached a wall-clock limit: the step id, the limit type (2
// hard, 3 soft), end of record; then one int acknowledgement that is only
// read. A failed try is retried (the framework's default).
#pragma once

#include "net/OutboundTransAction.h"
#include "util/String.h"

class StepLimitOutboundTransaction : public OutboundTransAction {
 public:
  StepLimitOutboundTransaction(const string& step_id, int limit_type);
  void do_command() override;

  int limit_type;
  string step_id;
};
