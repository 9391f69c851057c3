// JobEligibleInboundTransaction (JobEligibleCmd 235): a scheduling daemon
// tells a step's new eligibility time: the step id (string), then the time
// (int), in one record; nothing is answered. A step the table does not hold
// is logged and nothing changes. The sender must be a daemon of a machine of
// the cluster (ScheddTransAction). Gives up the thread control.
#pragma once

#include "ScheddTransAction.h"

class JobEligibleInboundTransaction : public ScheddTransAction {
 public:
  void set_thread_control() override;
  void do_command() override;
};
