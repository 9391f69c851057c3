// JobFlagsOutboundTransaction is the central manager's hold-flag order
// (JobFlagsCmd 4) to the scheduling daemon that owns a step: the step id
// (string), the step's new flag word (int), then the user hold time, the
// last hold time and the last system hold time (32-bit ints), one record;
// then the daemon's one int answer (1). The daemon reads the times only for
// a live step and skips them otherwise.
//
// A try that fails is retried up to kMaxTries times, then given up with a
// log line; the central manager's book does not wait for the answer.
// Ownership: the queue owns the transaction; it keeps copies of its values.
#pragma once

#include <ctime>

#include "net/OutboundTransAction.h"
#include "util/String.h"

class JobFlagsOutboundTransaction : public OutboundTransAction {
 public:
  static constexpr int kMaxTries = 3;

  JobFlagsOutboundTransaction(const string& step_id, unsigned flags, time_t user_hold_time,
                              time_t last_hold_time, time_t last_system_hold_time);

  void do_command() override;
  int reInit(int tries) override;

  // The answer read (0 while none was).
  int answer() const { return answer_; }

 private:
  string sid_;
  int flags_;
  long times_[3];
  int answer_ = 0;
  int tries_ = 0;
};
