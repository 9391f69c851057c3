// CtlParmsOrder: the master's orders that carry a control command's
// parameters to the execution daemon of its machine (AcctEventCommand 61,
// DrainClassCommand 85, ResumeClassCommand 86). The record is the code and
// the routed CtlParms; nothing is read back. The try's result is the
// routing's, and the record is ended only after a routing that worked. A
// failed try is retried by its queue (the base's reInit).
//
// Ownership: the order holds one reference of its own on the CtlParms from
// its construction until it is destroyed (by its queue, after the last
// try), so the control command's handler may end before the order runs.
// The CtlParms is not changed by the order; its fields must not change
// while the order is queued.
#pragma once

#include "api/common/CtlParms.h"
#include "net/OutboundTransAction.h"
#include "util/Ref.h"

class CtlParmsOrder : public OutboundTransAction {
 public:
  // parms must not be null.
  CtlParmsOrder(int code, CtlParms* parms);
  void do_command() override;

  CtlParms* parms() const { return ctlparms.get(); }

 private:
  Ref<CtlParms> ctlparms;
};
