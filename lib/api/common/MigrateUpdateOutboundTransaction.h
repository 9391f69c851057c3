// MigrateUpdateOutboundTransaction sends a migration update (MigrateUpdateCmd) on a stream socket: the
// MigrateUpdateData object in one record; nothing is read back. The sender names the route's daemon kinds
// (origin, destination) and queues it; the queue owns it. After a failed try it is sent again while its
// failed tries do not exceed the retry limit (3), then dropped.
//
// Ownership: the transaction holds one reference on its data from
// construction to destruction.
#pragma once

#include "api/common/MigrateUpdateData.h"
#include "net/OutboundTransAction.h"
#include "util/Ref.h"

class MigrateUpdateOutboundTransaction : public OutboundTransAction {
 public:
  explicit MigrateUpdateOutboundTransaction(MigrateUpdateData* data);
  ~MigrateUpdateOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  // The daemon kinds of the route-flag word.
  void origin(int kind) { sender = kind; }
  void destination(int kind) { receiver = kind; }
  using OutboundTransAction::destination;

  MigrateUpdateData* data() const { return data_.get(); }
  int failedTries() const { return failed_tries_; }
  int retryLimit() const { return retry_limit_; }

 protected:
  Ref<MigrateUpdateData> data_;
  int failed_tries_ = 0;
  int retry_limit_ = 3;
};
