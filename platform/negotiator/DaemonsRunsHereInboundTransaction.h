// DaemonsRunsHereInboundTransaction takes the master's SendDaemonsRunsHereCmd
// 169: two ints (the execution daemon runs here, the scheduling daemon runs
// here), end of record; nothing is answered. A machine whose master says no
// execution daemon runs there takes no new steps
// (NegotiatorDaemon::startdMachine). The machine is the sending peer's; only a
// cluster daemon may send it.
#pragma once

#include "fwork/InboundTransAction.h"

class DaemonsRunsHereInboundTransaction : public InboundTransAction {
 public:
  int commandFilter() override;
  void do_command() override;
};
