/*
 * Sends the update once per try; the record is ended only if the object was written, so status
 * keeps the first failure.
 */
#include "api/common/CkptUpdateOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "util/Ref.h"

CkptUpdateOutboundTransaction::CkptUpdateOutboundTransaction(CkptUpdateData* data)
    : OutboundTransAction(CkptUpdateCmd, SockStream), data_(data, nullptr) {}

CkptUpdateOutboundTransaction::~CkptUpdateOutboundTransaction() {
  data_.reset(nullptr);
}

void CkptUpdateOutboundTransaction::do_command() {
  Element* e = data_.get();
  status = stream->route(e);
  if (status) status = stream->endofrecord(1);
}

int CkptUpdateOutboundTransaction::reInit(int) {
  // The increment comes first: counts 1 to 3 retry, and 4 drops the update without any failure
  // call.
  return ++failed_tries_ <= retry_limit_ ? RETRY : DEQUEUE;
}
