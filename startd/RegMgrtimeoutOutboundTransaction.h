// RegMgrtimeoutOutboundTransaction (RegMgrTimeoutCmd 197) tells the local
// master that the region manager stopped answering: its name, end of
// record; nothing is read back. A failed try is retried (the framework's
// default).
#pragma once

#include "net/OutboundTransAction.h"
#include "util/String.h"

class RegMgrtimeoutOutboundTransaction : public OutboundTransAction {
 public:
  explicit RegMgrtimeoutOutboundTransaction(const string& region_manager);
  void do_command() override;

  string region_manager;
};
