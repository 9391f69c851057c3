// MigrateOrderOutboundTransaction sends a migration order (MigrateOrderCmd)
// on a stream socket: the MigrateParms object in one record. The sender
// names the route's daemon kinds (origin, destination) and queues the order;
// the queue owns it. After a failed try the queue asks reInit: the order is
// tried again while its failed tries do not exceed the retry limit (3, so at
// most four sends); then the parameters' migrateOrderFailure runs and the
// order is dropped. The scheduling daemon's own order overrides reInit.
//
// Ownership: the order holds one reference on its parameters from
// construction to destruction. The constructor stamps the parameters'
// command number and fills their verification data.
#pragma once

#include "api/common/MigrateParms.h"
#include "net/OutboundTransAction.h"
#include "util/Ref.h"

class MigrateOrderOutboundTransaction : public OutboundTransAction {
 public:
  explicit MigrateOrderOutboundTransaction(MigrateParms* parms);
  ~MigrateOrderOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  // The daemon kinds of the route-flag word.
  void origin(int kind) { sender = kind; }
  void destination(int kind) { receiver = kind; }
  using OutboundTransAction::destination;

  MigrateParms* parms() const { return parms_.get(); }
  int failedTries() const { return failed_tries_; }
  int retryLimit() const { return retry_limit_; }
  int flag() const { return flag_; }

 protected:
  Ref<MigrateParms> parms_;
  int failed_tries_ = 0;
  int retry_limit_ = 3;
  int flag_ = 1;
};
