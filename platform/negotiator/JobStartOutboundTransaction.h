// JobStartOutboundTransaction is the central manager's start order
// (JobStartCmd 3) to the scheduling daemon that owns a step: the step id, the
// step with its machine list and dispatch time filled, end of record; then
// the daemon's one int answer (1 started, -1 refused, -4 job keys not known
// yet). The answer goes to NegotiatorDaemon::startAnswered.
//
// Ownership: holds one step reference from construction to destruction; the
// caller has filled the step and leaves it alone while the order exists.
// A try that fails is retried up to kMaxTries times; an order that is
// dropped unanswered (tries used up, queue purged) gives the step back as
// idle (NegotiatorDaemon::startGivenBack) when it is destroyed.
#pragma once

#include <ctime>

#include "net/OutboundTransAction.h"
#include "util/String.h"

class Step;

class JobStartOutboundTransaction : public OutboundTransAction {
 public:
  static constexpr int kMaxTries = 3;

  JobStartOutboundTransaction(Step* step, time_t dispatch);
  ~JobStartOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  // The answer read (0 while none was).
  int answer() const { return answer_; }

 private:
  Step* step_;
  string sid_;
  time_t dispatch_;
  int answer_ = 0;
  int tries_ = 0;
};
