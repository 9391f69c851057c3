// JobLimitOutboundTransaction (JobLimitCmd 78) tells a step's starter to
// enforce a limit: the limit type (int), the routed CvLimit, end of record;
// nothing is read back. Retried three times (none at shutdown), then
// dropped.
#pragma once

#include "job/CvLimit.h"
#include "StartdOutboundTransaction.h"

class JobLimitOutboundTransaction : public StartdOutboundTransaction {
 public:
  JobLimitOutboundTransaction(StartdStep* step, int limit_type, const CvLimit& limit);
  void do_command() override;
  int reInit(int tries) override;

  CvLimit limit;
  int limit_type;
  int retry_count = 0;
  int retry_max = 3;
};
