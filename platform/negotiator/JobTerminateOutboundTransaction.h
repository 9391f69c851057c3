// JobTerminateOutboundTransaction is the central manager's order to the
// scheduling daemon that owns a step to end it (JobTerminateCmd 133): the
// step id (string), the name of the user on whose behalf it is ended
// (string) and the terminate type (int, TerminateType_t), one record; then
// the daemon's one int answer (1 whenever the request named a step, found
// or not; -1 for a request it could not read). The answer goes to
// NegotiatorDaemon::terminateAnswered.
//
// A try that fails is retried up to kMaxTries times; an order dropped
// unanswered (tries used up, queue purged) tells
// NegotiatorDaemon::terminateGivenUp when it is destroyed, so the step may
// be placed or removed again.
// Ownership: the queue owns the transaction; it keeps copies of its texts.
#pragma once

#include "api/common/TerminateType.h"
#include "net/OutboundTransAction.h"
#include "util/String.h"

class JobTerminateOutboundTransaction : public OutboundTransAction {
 public:
  static constexpr int kMaxTries = 3;

  JobTerminateOutboundTransaction(const string& step_id, const string& user, TerminateType_t type);
  ~JobTerminateOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  const string& stepId() const { return sid_; }
  // The answer read (0 while none was).
  int answer() const { return answer_; }

 private:
  string sid_;
  string user_;
  int type_;
  int answer_ = 0;
  int tries_ = 0;
};
