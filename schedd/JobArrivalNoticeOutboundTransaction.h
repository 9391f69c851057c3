// JobArrivalNoticeOutboundTransaction is the common part of the two notices
// that hand a whole job to the central manager: JobArrivedOutboundTransaction
// (JobNewCmd 7) and RecurringJobArrivedOutboundTransaction
// (RecurringJobArrivedCmd 171). It sends the job and the ending integer, and
// it counts failed tries: after retry_max (5) retries, that is at the sixth
// failed try, the notice gives up, queues one reset to the central manager
// (KmDaemon::resetCM) and is dropped.
//
// Ownership: holds one job reference on its ScheddJob from construction to
// destruction. Reference counted; the queue owns it once queued. Not
// thread-safe: one queue thread runs a notice.
#pragma once

#include "net/OutboundTransAction.h"

class Job;
class ScheddJob;

class JobArrivalNoticeOutboundTransaction : public OutboundTransAction {
 public:
  ~JobArrivalNoticeOutboundTransaction() override;

  int reInit(int tries) override;

  ScheddJob* schedd_job;
  int retry_count = 0;
  int retry_max = 5;

 protected:
  // tag starts the give-up messages ("JOB_NEW", "stepsHaveTerminated");
  // reinit_name is the full name of the subclass's reInit, which they name.
  // Both must outlive the notice (string literals).
  JobArrivalNoticeOutboundTransaction(int command, ScheddJob* job, const char* tag, const char* reinit_name);

  // The job, or null without one.
  Job* job() const;
  // The job's id text, "" without a job.
  const char* jobId() const;
  // Routes the job under its read lock with this notice's route-flag word,
  // then sends the ending integer; prints route_failed or ending_failed (a
  // format taking the job id) on failure. Sets and answers the status.
  int sendJob(const char* route_failed, const char* ending_failed);

 private:
  const char* tag_;
  const char* reinit_name_;
};
