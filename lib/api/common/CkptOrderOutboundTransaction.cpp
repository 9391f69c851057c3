/*
 * Sends the order once per try and leaves the choice between another try and giving up to reInit.
 */
#include "api/common/CkptOrderOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "util/Ref.h"

CkptOrderOutboundTransaction::CkptOrderOutboundTransaction(CkptParms* parms)
    : OutboundTransAction(CkptOrderCmd, SockStream), parms_(parms, nullptr) {
  parms_->Cmd = CkptOrderCmd;
  enCryptData(parms_.get(), parms_->EncryptionData);
}

CkptOrderOutboundTransaction::~CkptOrderOutboundTransaction() {
  parms_.reset(nullptr);
}

void CkptOrderOutboundTransaction::do_command() {
  Element* e = parms_.get();
  status = stream->route(e);
  if (status) status = stream->endofrecord(1);
}

int CkptOrderOutboundTransaction::reInit(int) {
  // The object keeps its own count and ignores the argument: failures 1 to 3 answer RETRY, the
  // fourth DEQUEUE.
  if (++failed_tries_ <= retry_limit_) return RETRY;
  parms_->ckptOrderFailure();
  return DEQUEUE;
}
