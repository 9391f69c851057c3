// JobStepInboundTransaction (JobStepCmd): the execution daemon hands a
// prestarted starter its step: the hierarchical level and the job. The
// answer is int 1; the first job received is assigned (Starter::assignJob),
// a repeat for the same job only updates the number of networks, and a job
// other than the one being run is refused without an answer.
#pragma once

#include "StartdOrderInboundTransaction.h"

class JobStepInboundTransaction : public StartdOrderInboundTransaction {
 public:
  void do_command() override;
};
