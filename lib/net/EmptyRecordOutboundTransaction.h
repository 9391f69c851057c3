// EmptyRecordOutboundTransaction is a notice whose body is nothing: the
// command number, then the end of the record (flushed); no answer is read.
// The status is the end of the record's result; a failed try is retried
// by the queue unless a subclass's reInit says otherwise. Gives up the
// thread control while it runs. Reference counted; the queue owns it once
// queued.
#pragma once

#include "net/OutboundTransAction.h"

class EmptyRecordOutboundTransaction : public OutboundTransAction {
 public:
  // sender and receiver: the daemon kinds of the route flag (CvRouteDaemon).
  EmptyRecordOutboundTransaction(int number, int sender_kind, int receiver_kind);
  void set_thread_control() override;
  void do_command() override;
};
