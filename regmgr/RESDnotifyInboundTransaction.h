// RESDnotifyInboundTransaction (RESDnotifyCmd 193): the master of this
// machine names the new resource manager's host. The name is read, the
// resource manager queue is pointed at it (CvNetProcess::resdChange, under
// the Configuration lock traded for an exclusive hold) and the region notice
// (189) and a sign of life (208) are queued to it. Nothing is answered.
//
// Taken only from a cluster daemon of this machine (its master), by the
// peer's authenticated identity; anything else is refused by the filter
// (logged, nothing read). A record without a readable, non-empty name is
// logged ("RESD_NOTIFY: Can't receive RESD name from master.") and changes
// and sends nothing. Keeps the framework's thread control.
#pragma once

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class RESDnotifyInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;

  // The new resource manager's host, as received.
  string resource_manager;
};
