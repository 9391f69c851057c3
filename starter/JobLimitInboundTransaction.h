// JobLimitInboundTransaction (JobLimitCmd 78): the execution daemon reports
// a limit of the step that ran out. Read: the limit type (0 task CPU hard,
// 1 soft, 2 wall clock hard, 3 soft, 4 checkpoint time hard, 5 soft) and the
// limit. The limit's values are copied into the step's limit of the same
// resource (task CPU, wall clock, checkpoint time; other resources change
// nothing), then the starter hands the type to the job manager. Nothing is
// answered. Only root or the product account may send it.
#pragma once

#include "StartdOrderInboundTransaction.h"

class JobLimitInboundTransaction : public StartdOrderInboundTransaction {
 public:
  void do_command() override;
};
