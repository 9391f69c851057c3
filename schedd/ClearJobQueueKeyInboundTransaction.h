// ClearJobQueueKeyInboundTransaction (ClearJobQueueKeyCmd 152; no program of
// this system sends it any more): reads the old job queue key and logs that
// it is no longer needed. Nothing else happens and nothing is replied.
// Administrators and cluster daemons only.
#pragma once

#include "fwork/InboundTransAction.h"

class ClearJobQueueKeyInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
