// ResetCMOutboundTransaction (ScheddResetCmd 22) asks the central manager
// for a fresh start of its view of this scheduling daemon. The request is an
// empty record; nothing is read back. A failed try is retried (the default
// reInit) until it goes through.
// Reference counted like every transaction; the negotiator queue owns it
// once queued.
#pragma once

#include "net/OutboundTransAction.h"

class ResetCMOutboundTransaction : public OutboundTransAction {
 public:
  ResetCMOutboundTransaction();

  // Status: nonzero when the record went out.
  void do_command() override;
};
