// JobStartInboundTransaction (JobStartCmd 3) is a start order sent straight
// from the scheduling daemon: one routed Job; the job's first step is
// admitted (answer 1 new, 2 already active with this dispatch time or
// ended here, -1 active here with another dispatch time, 0 the step cannot
// be taken) and, after the answer is sent, entered into the starter table
// and started. No answer when the job cannot be decoded.
//
// Trust: only an authenticated cluster daemon may send it, and only the
// scheduling daemon named as the job's schedd host: any other sender, and
// a step id that would name a path outside the execute directory, is
// answered -1 and nothing is admitted.
#pragma once

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class Job;
class StartdStep;

class JobStartInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;

  Job* job = nullptr;
  StartdStep* step = nullptr;
  string hostname;
};

// Whether a start order for job may come from the peer (authenticated, a
// cluster daemon, on the job's schedd host). Logs the refusal.
bool startd_order_sender_ok(const class PeerIdentity* peer, const Job* job, const char* what);
