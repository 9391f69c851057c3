/*
 * Sends one checkpoint update and waits for the integer answer, counting failures to decide
 * between another try and removal from the queue.
 */
#include "api/common/RemoteCkptUpdateOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "util/Ref.h"

RemoteCkptUpdateOutboundTransaction::RemoteCkptUpdateOutboundTransaction(CkptUpdateData* data)
    : OutboundTransAction(RemoteCkptUpdateCmd, SockStream), data_(data, nullptr) {}

RemoteCkptUpdateOutboundTransaction::~RemoteCkptUpdateOutboundTransaction() {
  data_.reset(nullptr);
}

void RemoteCkptUpdateOutboundTransaction::do_command() {
  Element* e = data_.get();
  status = stream->route(e) && stream->endofrecord(1) && receive_ack(ack_);
}

int RemoteCkptUpdateOutboundTransaction::reInit(int) {
  // Failures 1, 2 and 3 give RETRY; the fourth gives DEQUEUE.
  return ++failed_tries_ <= retry_limit_ ? RETRY : DEQUEUE;
}
