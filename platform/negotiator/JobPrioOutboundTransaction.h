// JobPrioOutboundTransaction is the central manager's priority order
// (JobPrioCmd 5) to the scheduling daemon that owns a step: the step id
// (string) and the new priority (int), one record; then the daemon's one
// int answer (1 once it read both).
//
// A try that fails is retried up to kMaxTries times, then given up with a
// log line. Ownership: the queue owns the transaction; it keeps a copy of
// the step id.
#pragma once

#include "net/OutboundTransAction.h"
#include "util/String.h"

class JobPrioOutboundTransaction : public OutboundTransAction {
 public:
  static constexpr int kMaxTries = 3;

  JobPrioOutboundTransaction(const string& step_id, int priority);

  void do_command() override;
  int reInit(int tries) override;

  int answer() const { return answer_; }

 private:
  string sid_;
  int priority_;
  int answer_ = 0;
  int tries_ = 0;
};
