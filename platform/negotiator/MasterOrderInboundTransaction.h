// MasterOrderInboundTransaction takes the master's orders without a body:
// FlushCmd 47, DumplogsCmd 170 and DumplocksCmd 229, each an empty record
// with nothing read back. The central manager keeps no log buffer and no
// lock log to write out and has no queue of its own to flush, so each order
// is logged and done. Only a cluster daemon may send them.
#pragma once

#include "fwork/InboundTransAction.h"

class MasterOrderInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
