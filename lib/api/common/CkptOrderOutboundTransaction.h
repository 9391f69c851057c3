// CkptOrderOutboundTransaction sends a checkpoint order (CkptOrderCmd) on a
// stream socket: the CkptParms object in one record. The sender names the
// route's daemon kinds (origin, destination) and queues the order; the queue
// owns it. After a failed try the queue asks reInit: the order is tried
// again while its failed tries do not exceed the retry limit (3, so at most
// four sends); then the parameters' ckptOrderFailure runs and the order is
// dropped.
//
// Ownership: the order holds one reference on its parameters from
// construction to destruction. The constructor stamps the parameters'
// command number and fills their verification data.
#pragma once

#include "api/common/CkptParms.h"
#include "net/OutboundTransAction.h"
#include "util/Ref.h"

class CkptOrderOutboundTransaction : public OutboundTransAction {
 public:
  explicit CkptOrderOutboundTransaction(CkptParms* parms);
  ~CkptOrderOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  // The daemon kinds of the route-flag word.
  void origin(int kind) { sender = kind; }
  void destination(int kind) { receiver = kind; }
  using OutboundTransAction::destination;

  CkptParms* parms() const { return parms_.get(); }
  int failedTries() const { return failed_tries_; }
  int retryLimit() const { return retry_limit_; }
  int flag() const { return flag_; }

 protected:
  Ref<CkptParms> parms_;
  int failed_tries_ = 0;
  int retry_limit_ = 3;
  int flag_ = 0;
};
