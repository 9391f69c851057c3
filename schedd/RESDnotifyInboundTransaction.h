// RESDnotifyInboundTransaction (RESDnotifyCmd 193, from the master of the machine): the
// resource manager has moved to another host. Reads the host name into
// resource_manager, points the daemon at it and sends it the daemon's machine
// record. No reply. Only a cluster daemon may send it; it runs with the
// Configuration lock held exclusively.
#pragma once

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class RESDnotifyInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
  void log_trans_start() override;
  void log_trans_end() override;

  string resource_manager;
};
