// RmEventOutboundTransaction (RmApiEventCmd 203) delivers one event to a
// registered scheduler: the event's object type code (int, its sub_type()),
// the event in fast-path form, end of record with flush; then it reads one
// int, the receiver's acknowledgement (0 once the event is read).
//
// The event is encoded under the process's thread control (its objects may
// be the daemon's own); control is given up before the acknowledgement is
// awaited, so that a slow receiver holds up no other transaction. An answer
// other than 0 is logged and ends the transaction: the receiver has read
// the record, so sending it again would not help. A failed try (no
// connection, a write or the acknowledgement failing) is retried by the
// queue up to kRetryLimit times, then the event is dropped with a log line
// ending "Giving up.".
//
// Ownership: holds one reference on the event from construction to
// destruction. Reference counted; its MachineQueue owns it once queued.
#pragma once

#include "net/OutboundTransAction.h"
#include "util/Ref.h"
#include "util/String.h"

class RmEvent;

class RmEventOutboundTransaction : public OutboundTransAction {
 public:
  static constexpr int kRetryLimit = 5;

  // host and port name the destination in the log lines.
  RmEventOutboundTransaction(RmEvent* event, const string& host, int port);
  ~RmEventOutboundTransaction() override;

  void do_command() override;
  // RETRY while tries <= kRetryLimit, then DEQUEUE.
  int reInit(int tries) override;

  RmEvent* event() const { return event_.get(); }
  // The acknowledgement read, -1 before one was.
  int ack() const { return ack_; }

 private:
  Ref<RmEvent> event_;
  string host_;
  int port_;
  int ack_ = -1;
};
