// RejectJobOutboundTransaction (RejectJobCmd 237) tells a step's starter
// that the step is rejected: the reason text, end of record; then one int
// (not interpreted). After three retries (none at shutdown) the daemon
// rejects the step itself: the starter gets SIGTERM, the step's Status
// becomes STATE_REJECTED with "<machine>: <reason>" and is reported.
#pragma once

#include "StartdOutboundTransaction.h"
#include "util/String.h"

class RejectJobOutboundTransaction : public StartdOutboundTransaction {
 public:
  RejectJobOutboundTransaction(StartdStep* step, const string& errmsg);
  void do_command() override;
  int reInit(int tries) override;

  string _errmsg;
  int retry_count = 0;
  int retry_max = 3;
  int ack = 0;
};
