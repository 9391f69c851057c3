// CMnotifyOutboundTransaction (CMnotifyCmd 67) tells the master of this
// machine that the central manager is up and listening: an empty record, no
// answer. The master takes an empty notice from its own machine as the
// central manager announcing itself and tells the cluster. A failed try is
// retried up to kMaxTries tries in all, then dropped. Reference counted; the
// queue owns it once queued.
#pragma once

#include "net/EmptyRecordOutboundTransaction.h"

class CMnotifyOutboundTransaction : public EmptyRecordOutboundTransaction {
 public:
  static constexpr int kMaxTries = 4;

  CMnotifyOutboundTransaction();
  int reInit(int tries) override;

 private:
  int tries_ = 0;
};
