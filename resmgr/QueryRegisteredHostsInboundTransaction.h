// QueryRegisteredHostsInboundTransaction (QueryRegisteredHostsCmd 223): a
// configuration host asks for the hosts registered in the configuration
// database. The request carries nothing after its command number. The
// cluster configuration is read from files, never from a database, so the
// question is logged and not answered: the asking host sees the connection
// end. Taken only from a daemon of a machine of the configuration
// (InboundColTransAction). Gives up the framework's thread control.
#pragma once

#include "InboundColTransAction.h"

class QueryRegisteredHostsInboundTransaction : public InboundColTransAction {
 public:
  void do_command() override;
  void set_thread_control() override;
};
