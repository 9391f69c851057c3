// StarterFailureInboundTransaction (StarterFailureCmd 87): a child of this
// starter could not start its program. Read: its pid and the message;
// answered 1; the job manager ends the step as the status manager decides.
// Only root, the product account or the step's owner (as the kernel says)
// may send it; the pid must be one of the step's children.
#pragma once

#include "fwork/InboundTransAction.h"

class StarterFailureInboundTransaction : public InboundTransAction {
 public:
  void do_command() override;
};
