#include "api/common/MigrateUpdateOutboundTransaction.h"

#include "fwork/AllCommands.h"

MigrateUpdateOutboundTransaction::MigrateUpdateOutboundTransaction(MigrateUpdateData* data)
    : OutboundTransAction(MigrateUpdateCmd, SockStream), data_(data) {
  data_->get_ref(nullptr);
}

MigrateUpdateOutboundTransaction::~MigrateUpdateOutboundTransaction() {
  data_->rel_ref(nullptr);
}

void MigrateUpdateOutboundTransaction::do_command() {
  Element* e = data_;
  status = stream->route(e);
  if (status) status = stream->endofrecord(1);
}

int MigrateUpdateOutboundTransaction::reInit(int) {
  return ++failed_tries_ <= retry_limit_ ? RETRY : DEQUEUE;
}
