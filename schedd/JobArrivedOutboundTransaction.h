// JobArrivedOutboundTransaction tells the central manager of a new job
// (JobNewCmd 7 at job arrival): the job routed, the ending integer, then the
// central manager's int acknowledgement. A failed try is retried up to
// retry_max (5) times; then the notice gives up, queues a reset to the
// central manager and is dropped.
//
// Ownership: holds one job reference on its ScheddJob from construction to
// destruction. Reference counted; the queue owns it once queued.
#pragma once

#include "fwork/OutboundTransAction.h"

class ScheddJob;

class JobArrivedOutboundTransaction : public OutboundTransAction {
 public:
  JobArrivedOutboundTransaction(int command, ScheddJob* job);
  ~JobArrivedOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  ScheddJob* schedd_job;
  int retry_count = 0;
  int retry_max = 5;
};
