// StartdOutboundTransaction is the base of the execution daemon's orders
// about one step that must keep the step alive while they wait in a queue
// (most go to the step's starter over its unix-domain command socket,
// StartdStep::enQueue). The constructor takes a reference on the step (on
// its job); the destructor releases it. Members override do_command and
// reInit only.
#pragma once

#include "net/OutboundTransAction.h"

class StartdStep;

class StartdOutboundTransaction : public OutboundTransAction {
 public:
  StartdOutboundTransaction(int code, SocketType type, StartdStep* step);
  ~StartdOutboundTransaction() override;

  StartdStep* step;
};

// The retry-count policy of the job-step and job-limit orders: DEQUEUE at
// shutdown; otherwise one more try counted (logged with what) and RETRY
// while the count is at most retry_max.
int startd_retry_count_policy(int& retry_count, int retry_max, const char* what);
// The three-retries policy: RETRY while retries_left was above 0 before it
// is taken down by one.
int startd_three_retries_policy(int& retries_left);
