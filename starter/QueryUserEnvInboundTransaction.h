// QueryUserEnvInboundTransaction (QueryUserEnvCmd 242): the step's owner
// and the environment of tasks started through ssh. Answered: the owner's
// user name and the environment as an array of strings (count, entries), in
// one record. The environment is the step's: only the execution daemon's
// peers (root or the product account, on the daemon's command socket) may
// ask. Without a job manager nothing is answered.
#pragma once

#include "StartdOrderInboundTransaction.h"

class QueryUserEnvInboundTransaction : public StartdOrderInboundTransaction {
 public:
  void do_command() override;
};
