#include "api/common/MigrateOrderOutboundTransaction.h"

#include "fwork/AllCommands.h"

MigrateOrderOutboundTransaction::MigrateOrderOutboundTransaction(MigrateParms* parms)
    : OutboundTransAction(MigrateOrderCmd, SockStream), parms_(parms) {
  parms_->get_ref(nullptr);
  parms_->Cmd = MigrateOrderCmd;
  enCryptData(parms_, parms_->EncryptionData);
}

MigrateOrderOutboundTransaction::~MigrateOrderOutboundTransaction() {
  parms_->rel_ref(nullptr);
}

void MigrateOrderOutboundTransaction::do_command() {
  Element* e = parms_;
  status = stream->route(e);
  if (status) status = stream->endofrecord(1);
}

int MigrateOrderOutboundTransaction::reInit(int) {
  if (++failed_tries_ <= retry_limit_) return RETRY;
  parms_->migrateOrderFailure();
  return DEQUEUE;
}
