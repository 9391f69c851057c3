// RemoteCkptUpdateOutboundTransaction returns a checkpoint update of an
// order that came from another cluster (RemoteCkptUpdateCmd) to the inbound
// scheduling daemon that forwarded the order: the CkptUpdateData object,
// with its RemoteCmdParms, in one record, answered by one integer. The
// sender names the route's daemon kinds and queues it; the queue owns it.
// After a failed try (the answer included) it is sent again while its failed
// tries do not exceed the retry limit (3), then dropped.
//
// Ownership: the transaction holds one reference on its data from
// construction to destruction.
#pragma once

#include "api/common/CkptUpdateData.h"
#include "net/OutboundTransAction.h"
#include "util/Ref.h"

class RemoteCkptUpdateOutboundTransaction : public OutboundTransAction {
 public:
  explicit RemoteCkptUpdateOutboundTransaction(CkptUpdateData* data);
  ~RemoteCkptUpdateOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  // The daemon kinds of the route-flag word.
  void origin(int kind) { sender = kind; }
  void destination(int kind) { receiver = kind; }
  using OutboundTransAction::destination;

  CkptUpdateData* data() const { return data_.get(); }
  // The receiver's answer (-1 until one arrived).
  int ack() const { return ack_; }
  int failedTries() const { return failed_tries_; }
  int retryLimit() const { return retry_limit_; }

 protected:
  Ref<CkptUpdateData> data_;
  int ack_ = -1;
  int failed_tries_ = 0;
  int retry_limit_ = 3;
};
