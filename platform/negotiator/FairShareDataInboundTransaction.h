// FairShareDataInboundTransaction takes SendFairShareDataCmd 153. The
// central manager schedules without fair share, so the record is skipped and
// answered with the return code 0 (fair share off), which turns fair share
// off on the sending scheduling daemon.
#pragma once

#include "fwork/InboundTransAction.h"

class FairShareDataInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
};
