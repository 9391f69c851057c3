// JobModifyOutboundTransaction is the central manager's modify order
// (JobModifyCmd 35) to the scheduling daemon that owns the steps: one
// CvModifyParms object naming them in its step list, end of record. The
// daemon sends no answer.
//
// A try that fails is retried up to kMaxTries times, then given up with a
// log line. Ownership: holds one reference on the parameters, which nobody
// changes while the order exists.
#pragma once

#include "net/OutboundTransAction.h"
#include "util/Ref.h"

class CvModifyParms;

class JobModifyOutboundTransaction : public OutboundTransAction {
 public:
  static constexpr int kMaxTries = 3;

  explicit JobModifyOutboundTransaction(CvModifyParms* parms);
  ~JobModifyOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  // Whether the order was written out to its end.
  bool sent() const { return sent_; }

 private:
  Ref<CvModifyParms> parms_;
  bool sent_ = false;
  int tries_ = 0;
};
