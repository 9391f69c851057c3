// ResumeInboundTransaction (ResumeCmd 46): the administrator ends a drain, flush or
// suspension of the node: suspended steps are resumed and new steps are
// admitted again (StarterTable::resume).
// The request carries nothing and is answered with nothing. Only the
// master of this machine may send it (InboundMasterCmd); refused while the
// daemon shuts down.
#pragma once

#include "InboundMasterCmd.h"

class ResumeInboundTransaction : public InboundMasterCmd {
 public:
  void do_command() override;

 protected:
  const char* orderName() const override { return "ResumeStartd"; }
};
