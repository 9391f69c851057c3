// RejectJobInboundTransaction (RejectJobCmd 237): the execution daemon
// rejects the step. Read: the error message (kept in error_msg); answered
// 1, and only once the answer went out the job manager ends the step
// REJECTED with the message. Only root or the product account may send it.
#pragma once

#include "StartdOrderInboundTransaction.h"
#include "util/String.h"

class RejectJobInboundTransaction : public StartdOrderInboundTransaction {
 public:
  void do_command() override;

  string error_msg;
};
