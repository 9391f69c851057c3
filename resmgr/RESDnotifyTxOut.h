// RESDnotifyTxOut (RESDnotifyCmd 193) tells the master of this machine that
// the resource manager is up: an empty record, no answer. A failed try is
// retried by the queue (the default reInit). Reference counted; the master's
// queue owns it once queued.
#pragma once

#include "net/OutboundTransAction.h"

class RESDnotifyTxOut : public OutboundTransAction {
 public:
  RESDnotifyTxOut();
  void set_thread_control() override;
  void do_command() override;
};
