/*
 * Routes one held object as a single record and counts its own failed sends to choose between
 * retry and removal.
 */
#include "api/common/MigrateUpdateOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "util/Ref.h"

MigrateUpdateOutboundTransaction::MigrateUpdateOutboundTransaction(MigrateUpdateData* data)
    : OutboundTransAction(MigrateUpdateCmd, SockStream), data_(data, nullptr) {}

MigrateUpdateOutboundTransaction::~MigrateUpdateOutboundTransaction() {
  data_.reset(nullptr);
}

void MigrateUpdateOutboundTransaction::do_command() {
  Element* e = data_.get();
  status = stream->route(e);
  if (status) status = stream->endofrecord(1);
}

int MigrateUpdateOutboundTransaction::reInit(int) {
  // With a limit of 3, failures one to three return RETRY and the fourth returns DEQUEUE.
  return ++failed_tries_ <= retry_limit_ ? RETRY : DEQUEUE;
}
