// SendCMDaemonsRunsHereOutboundTransaction (SendDaemonsRunsHereCmd 169,
// stream): tells the central manager whether an execution daemon and a
// scheduling daemon run on this machine. The record holds two XDR ints,
// startd_runs then schedd_runs; nothing is read back. The master sends it
// only when neither runs here. A failed try is retried by its queue (the
// base's reInit).
#pragma once

#include "net/OutboundTransAction.h"

class SendCMDaemonsRunsHereOutboundTransaction : public OutboundTransAction {
 public:
  SendCMDaemonsRunsHereOutboundTransaction(int startd_runs, int schedd_runs);
  void do_command() override;

 private:
  int startd_runs;
  int schedd_runs;
};
