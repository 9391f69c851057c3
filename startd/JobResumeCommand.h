// JobResumeCommand (JobResumeCmd 96): the scheduling daemon's resume order
// for a preempted step: reads the step id; answers nothing. The step is
// resumed under its lock (a held preempt is only cancelled), "preempt_end"
// is recorded, and a step whose resume failed is vacated. Only a daemon of
// this cluster may send it. Refused while the daemon shuts down.
#pragma once

#include "InboundStartd.h"
#include "util/String.h"

class JobResumeCommand : public InboundStartd {
 public:
  void do_command() override;

  string step_id;
};
