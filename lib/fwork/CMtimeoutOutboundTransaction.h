// CMtimeoutOutboundTransaction (CMtimeoutCmd 66) tells the local master that
// the central manager named in it stopped answering. It sends the name and
// reads no answer.
#pragma once

#include "net/OutboundTransAction.h"

class CMtimeoutOutboundTransaction : public OutboundTransAction {
 public:
  explicit CMtimeoutOutboundTransaction(const char* cm) : OutboundTransAction(66, SockStream), central_manager(cm) {}
  void do_command() override;

  string central_manager;
};
