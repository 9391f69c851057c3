#include "api/common/CkptOrderOutboundTransaction.h"

#include "fwork/AllCommands.h"

CkptOrderOutboundTransaction::CkptOrderOutboundTransaction(CkptParms* parms)
    : OutboundTransAction(CkptOrderCmd, SockStream), parms_(parms) {
  parms_->get_ref(nullptr);
  parms_->Cmd = CkptOrderCmd;
  enCryptData(parms_, parms_->EncryptionData);
}

CkptOrderOutboundTransaction::~CkptOrderOutboundTransaction() {
  parms_->rel_ref(nullptr);
}

void CkptOrderOutboundTransaction::do_command() {
  Element* e = parms_;
  status = stream->route(e);
  if (status) status = stream->endofrecord(1);
}

int CkptOrderOutboundTransaction::reInit(int) {
  if (++failed_tries_ <= retry_limit_) return RETRY;
  parms_->ckptOrderFailure();
  return DEQUEUE;
}
