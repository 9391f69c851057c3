// RgJobErrorInboundTransaction (RgJobErrorCmd 188): as RgJobInfoCmd; once
// the acknowledgement is read the job manager rejects the step ("Ridgeline
// Step <id> is rejected because block <block> failed to boot.").
#pragma once

#include "RgJobInfoInboundTransaction.h"

class RgJobErrorInboundTransaction : public RgJobInfoInboundTransaction {
 public:
  void do_command() override;
};
