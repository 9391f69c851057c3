// JobArrivedOutboundTransaction tells the central manager of a new job
// (JobNewCmd 7 at job arrival): the job routed, the ending integer, then the
// central manager's int acknowledgement. Once it went through, a job whose
// first step is distributed has its spool files removed. Retries and the
// give-up are JobArrivalNoticeOutboundTransaction's.
//
// Ownership: holds one job reference on its ScheddJob from construction to
// destruction. Reference counted; the queue owns it once queued.
#pragma once

#include "JobArrivalNoticeOutboundTransaction.h"

class JobArrivedOutboundTransaction : public JobArrivalNoticeOutboundTransaction {
 public:
  JobArrivedOutboundTransaction(int command, ScheddJob* job);

  void do_command() override;
};
