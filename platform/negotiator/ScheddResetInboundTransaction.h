// ScheddResetInboundTransaction takes ScheddResetCmd 22, an empty record
// from a scheduling daemon that starts afresh: the central manager forgets
// the daemon's steps that hold no machine and re-learns its jobs as they are
// sent again. Nothing is answered. Only a cluster daemon may send it
// (commandFilter); a refusal is logged and ends the connection.
#pragma once

#include "fwork/InboundTransAction.h"

class ScheddResetInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
