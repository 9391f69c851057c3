// StepLimitOrderOutboundTransaction is the central manager's step-limit
// order (StepLimitCmd 90) to the execution daemon that reported a step's
// wall-clock limit: the step id (string) and the limit type (int, 2 the
// hard limit, 3 the soft one), one record; then the daemon's one int
// answer (1 the step was found and the limit applied, 0 the step is not
// there), which is logged. A try that fails is retried up to kMaxTries
// times, then the order is dropped (logged).
// Ownership: the queue owns the transaction; it keeps a copy of the id.
#pragma once

#include "net/OutboundTransAction.h"
#include "util/String.h"

class StepLimitOrderOutboundTransaction : public OutboundTransAction {
 public:
  static constexpr int kMaxTries = 3;

  StepLimitOrderOutboundTransaction(const string& step_id, int limit_type);

  void do_command() override;
  int reInit(int tries) override;

  // The answer read (-1 while none was).
  int answer() const { return answer_; }

 private:
  string sid_;
  int type_;
  int answer_ = -1;
  int tries_ = 0;
};
