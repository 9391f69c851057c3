#include "api/common/CkptUpdateOutboundTransaction.h"

#include "fwork/AllCommands.h"

CkptUpdateOutboundTransaction::CkptUpdateOutboundTransaction(CkptUpdateData* data)
    : OutboundTransAction(CkptUpdateCmd, SockStream), data_(data) {
  data_->get_ref(nullptr);
}

CkptUpdateOutboundTransaction::~CkptUpdateOutboundTransaction() {
  data_->rel_ref(nullptr);
}

void CkptUpdateOutboundTransaction::do_command() {
  Element* e = data_;
  status = stream->route(e);
  if (status) status = stream->endofrecord(1);
}

int CkptUpdateOutboundTransaction::reInit(int) {
  return ++failed_tries_ <= retry_limit_ ? RETRY : DEQUEUE;
}
