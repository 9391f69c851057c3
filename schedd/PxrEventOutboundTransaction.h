// PxrEventOutboundTransaction (APIEventCmd 29) tells the listener of an
// interactive job on its submit host (the job's "API" port) about one of
// the job's steps: the job id, the step id, then the whole step, routed
// under the step's shared lock, end of record; one int acknowledgement is
// read back and not examined. A record without step or job sends nothing.
// A listener that cannot be reached is tried three times in all, then the
// notice is dropped ("Cancelling notification.").
//
// Ownership: an OutboundStepTransAction (one step reference, listed with
// the step while queued); it also holds one reference on the step's job
// record from construction to destruction. Reference counted; its queue
// owns it once queued. Runs on its queue's thread.
#pragma once

#include "OutboundStepTransAction.h"
#include "util/String.h"

class KmDaemon;

class PxrEventOutboundTransaction : public OutboundStepTransAction {
 public:
  // REQUIRES the step lock (the step's job and submit host are read).
  PxrEventOutboundTransaction(ScheddStep* ss, KmDaemon& daemon) REQUIRES_SHARED(ss);
  ~PxrEventOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;
  // The sender and receiver kinds of the route-flag word.
  void routeDaemons(int from, int to) {
    sender = from;
    receiver = to;
  }
  // The listener: the job's submit host ("unknown" without a job) and API
  // port (-1 without a job).
  const string& apiHost() const { return api_host; }
  int apiPort() const { return api_port; }

  KmDaemon& daemon;

 protected:
  string api_host{"unknown"};
  int api_port = -1;

 private:
  class ScheddJob* schedd_job = nullptr;
};
