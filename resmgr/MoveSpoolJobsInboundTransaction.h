// MoveSpoolJobsInboundTransaction (MoveSpoolJobsCmd 156): a scheduling
// daemon taking over a fenced daemon's spool asks whether a job may move.
// Request: the job id, the old scheduling host and the new one (three
// strings) in one record. Answer, one int alone in its record: 4 when the
// old host is a known machine that is not fenced, else 3 when the new host
// is not a known machine, else 5 when it is fenced, else 1 when the job is
// in the job table and 2 when it is not. A request that cannot be read gets
// no answer. The table is not changed. The sender must be a daemon of a
// machine of the cluster (ScheddTransAction). Keeps the thread control.
#pragma once

#include "ScheddTransAction.h"

class MoveSpoolJobsInboundTransaction : public ScheddTransAction {
 public:
  void do_command() override;
  // The answer for a request.
  static int answerFor(const string& job_id, const string& orig_schedd_host, const string& schedd_host);
};
