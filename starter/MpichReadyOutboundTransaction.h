// MpichReadyOutboundTransaction (MpichReadyCmd 164): the starter of an
// MPICH step's master task tells the scheduling daemon the port of its
// master listen socket, so that the daemon can hand it to the step's other
// nodes. Sent: the step id, the port, end of record; nothing is answered.
// A failed try is retried by the base's rule (retry_max 4), which records
// a final failure in the starter's cmd_status (RC_FAIL).
// Ownership: the step id is a copy.
// Not thread-safe: one queue sends it at a time.
#pragma once

#include "StarterOutboundTransaction.h"
#include "util/String.h"

class MpichReadyOutboundTransaction : public StarterOutboundTransaction {
 public:
  MpichReadyOutboundTransaction(int port, const string& step_id);
  void do_command() override;
  const char* name() const override { return "MpichReady"; }

  int master_port;
  string step_id;
};
