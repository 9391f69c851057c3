/*
 * Sends one event over a stream and waits for the receiver's answer, leaving the outcome in status
 * and the answer in ack_. Each step in do_command runs only if the one before it worked, and
 * reInit decides after a failure whether the queue tries again.
 */
#include "api/common/RmEventOutboundTransaction.h"

#include "api/common/RmEvent.h"
#include "fwork/AllCommands.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Ref.h"

RmEventOutboundTransaction::RmEventOutboundTransaction(RmEvent* event, const string& host, int port)
    : OutboundTransAction(RmApiEventCmd, SockStream),
      event_(event, __PRETTY_FUNCTION__),
      host_(host),
      port_(port) {}

RmEventOutboundTransaction::~RmEventOutboundTransaction() {
  event_.reset(__PRETTY_FUNCTION__);
}

void RmEventOutboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  // Without an event nothing is written, and the command ends with the failure status.
  if (!event_) {
    status = 0;
    return;
  }
  stream->encode();
  // The type code goes ahead of the body because the receiver must pick the class before it can
  // read the fields.
  int type = static_cast<int>(event_->sub_type());
  status = stream->route(type);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: unable to send the event type of %s to %s port %d\n", fn, event_->eventName(),
             host_.c_str(), port_);
    return;
  }
  status = event_->routeFastPath(*stream);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: unable to send the %s to %s port %d\n", fn, event_->eventName(), host_.c_str(),
             port_);
    return;
  }
  status = stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: unable to send endofrecord of the %s to %s port %d\n", fn, event_->eventName(),
             host_.c_str(), port_);
    return;
  }
  // The record is out; what follows only waits for the peer.
  Thread::loseControl();
  int ack = -1;
  status = receive_ack(ack);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: unable to receive the acknowledgement of the %s from %s port %d\n", fn,
             event_->eventName(), host_.c_str(), port_);
    return;
  }
  // Stored only after a successful read, so a failed one leaves ack_ as it was. A nonzero answer
  // leaves status set, which is why it causes no retry.
  ack_ = ack;
  if (ack != 0)
    dprintfx(D_ALWAYS, "%s: %s port %d answered %d to the %s.\n", fn, host_.c_str(), port_, ack,
             event_->eventName());
  else
    dprintfx(D_FULLDEBUG, "%s: %s delivered to %s port %d.\n", fn, event_->eventName(), host_.c_str(), port_);
}

int RmEventOutboundTransaction::reInit(int tries) {
  // With a limit of 5, tries 1 to 5 answer RETRY and 6 answers DEQUEUE.
  if (tries <= kRetryLimit) return RETRY;
  dprintfx(D_ALWAYS, "%s: %s to %s port %d failed %d times. Giving up.\n", __PRETTY_FUNCTION__,
           event_ ? event_->eventName() : "event", host_.c_str(), port_, tries);
  return DEQUEUE;
}
