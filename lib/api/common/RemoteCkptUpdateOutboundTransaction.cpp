#include "api/common/RemoteCkptUpdateOutboundTransaction.h"

#include "fwork/AllCommands.h"

RemoteCkptUpdateOutboundTransaction::RemoteCkptUpdateOutboundTransaction(CkptUpdateData* data)
    : OutboundTransAction(RemoteCkptUpdateCmd, SockStream), data_(data) {
  data_->get_ref(nullptr);
}

RemoteCkptUpdateOutboundTransaction::~RemoteCkptUpdateOutboundTransaction() {
  data_->rel_ref(nullptr);
}

void RemoteCkptUpdateOutboundTransaction::do_command() {
  Element* e = data_;
  status = stream->route(e) && stream->endofrecord(1) && receive_ack(ack_);
}

int RemoteCkptUpdateOutboundTransaction::reInit(int) {
  return ++failed_tries_ <= retry_limit_ ? RETRY : DEQUEUE;
}
