// StarterStatusOutboundTransaction (JobStatusCmd) is one status report of
// the starter to its execution daemon: the step id, then the step's Status
// for this machine in its fast-path form, end of record; the daemon answers
// one int (1 taken, -1 refused), which is read and not examined.
//
// After a failed try reInit retries up to retry_max more times (four tries
// per queueing); then it gives up and sets the starter's cmd_status: RC_FAIL
// for an internet destination, RC_RETRY for the daemon's unix socket, upon
// which Starter::enqueueToStartd rebuilds its queue and queues the report
// once more.
//
// Ownership: reference counted; the queue that delivers it holds it. The
// job manager and the step stay the caller's and must outlive it.
// Not thread-safe: one queue sends it at a time.
#pragma once

#include "StarterOutboundTransaction.h"

class JobMgr;
class Status;
class Step;

class StarterStatusOutboundTransaction : public StarterOutboundTransaction {
 public:
  StarterStatusOutboundTransaction(JobMgr* mgr, Step* s);
  ~StarterStatusOutboundTransaction() override = default;

  void do_command() override;
  const char* name() const override { return "Status"; }
  const char* giveUpName() const override { return "status"; }

  int ack = -1;
  JobMgr* job_mgr;
  Step* step;

 private:
  // The step's Status for this machine, or null.
  Status* localStatus();
};
