// MoveSpoolJobsOutboundTransaction (MoveSpoolJobsCmd 156) tells a step's
// starter the host of the scheduling daemon that took the step over: the
// host (string), end of record; then one int that is read and not used. A
// move that cannot reach the starter is dropped (reInit answers DEQUEUE).
// Ownership: the step's starter queue owns it.
#pragma once

#include "net/OutboundTransAction.h"
#include "util/String.h"

class MoveSpoolJobsOutboundTransaction : public OutboundTransAction {
 public:
  explicit MoveSpoolJobsOutboundTransaction(const string& host);
  ~MoveSpoolJobsOutboundTransaction() override;
  void do_command() override;
  int reInit(int tries) override;

  string schedd_host;
};
