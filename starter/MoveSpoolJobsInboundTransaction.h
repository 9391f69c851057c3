// MoveSpoolJobsInboundTransaction (MoveSpoolJobsCmd 156): the job's
// scheduling daemon changed. Read: the new scheduling-daemon host; the job
// takes it and the status manager records it in the step's status file
// (SCHEDD_HOST); then answered 1 (not when the host could not be read).
// Only root or the product account may send it.
#pragma once

#include "StartdOrderInboundTransaction.h"

class MoveSpoolJobsInboundTransaction : public StartdOrderInboundTransaction {
 public:
  void do_command() override;
};
