// CkptUpdateOutboundTransaction sends a checkpoint update (CkptUpdateCmd) on a stream socket: the
// CkptUpdateData object in one record; nothing is read back. The sender names the route's daemon kinds
// (origin, destination) and queues it; the queue owns it. After a failed try it is sent again while its
// failed tries do not exceed the retry limit (3), then dropped.
//
// Ownership: the transaction holds one reference on its data from
// construction to destruction.
#pragma once

#include "api/common/CkptUpdateData.h"
#include "net/OutboundTransAction.h"
#include "util/Ref.h"

class CkptUpdateOutboundTransaction : public OutboundTransAction {
 public:
  explicit CkptUpdateOutboundTransaction(CkptUpdateData* data);
  ~CkptUpdateOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  // The daemon kinds of the route-flag word.
  void origin(int kind) { sender = kind; }
  void destination(int kind) { receiver = kind; }
  using OutboundTransAction::destination;

  CkptUpdateData* data() const { return data_.get(); }
  int failedTries() const { return failed_tries_; }
  int retryLimit() const { return retry_limit_; }

 protected:
  Ref<CkptUpdateData> data_;
  int failed_tries_ = 0;
  int retry_limit_ = 3;
};
