#include "api/common/MigrateOrderOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "util/Ref.h"

MigrateOrderOutboundTransaction::MigrateOrderOutboundTransaction(MigrateParms* parms)
    : OutboundTransAction(MigrateOrderCmd, SockStream), parms_(parms, nullptr) {
  parms_->Cmd = MigrateOrderCmd;
  enCryptData(parms_.get(), parms_->EncryptionData);
}

MigrateOrderOutboundTransaction::~MigrateOrderOutboundTransaction() {
  parms_.reset(nullptr);
}

void MigrateOrderOutboundTransaction::do_command() {
  Element* e = parms_.get();
  status = stream->route(e);
  if (status) status = stream->endofrecord(1);
}

int MigrateOrderOutboundTransaction::reInit(int) {
  if (++failed_tries_ <= retry_limit_) return RETRY;
  parms_->migrateOrderFailure();
  return DEQUEUE;
}
