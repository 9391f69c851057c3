// MachineFailureOutboundTransaction is the central manager's notice
// (MachFailureCmd 2) to the scheduling daemon that owns a running step that
// machines of the step have failed: the step id (an element that yields a
// string) and the failed machines (an element that yields a vector of
// machine names), one record; then the daemon's one int answer (1 handled,
// -1 step or machine not found, -2 no status needed a change), which is
// only logged: the daemon's own notices about the step follow.
//
// A try that fails is retried up to kMaxTries times, then given up with a
// log line. Ownership: the queue owns the transaction; it keeps copies of
// its texts.
#pragma once

#include <string>
#include <vector>

#include "net/OutboundTransAction.h"
#include "util/String.h"

class MachineFailureOutboundTransaction : public OutboundTransAction {
 public:
  static constexpr int kMaxTries = 3;

  MachineFailureOutboundTransaction(const std::string& step_id, const std::vector<std::string>& machines);

  void do_command() override;
  int reInit(int tries) override;

  // The answer read (0 while none was).
  int answer() const { return answer_; }

 private:
  std::string sid_;
  std::vector<std::string> machines_;
  int answer_ = 0;
  int tries_ = 0;
};
