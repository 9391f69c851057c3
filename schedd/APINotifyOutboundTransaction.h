// APINotifyOutboundTransaction is the notice of an interactive step that
// allocates no nodes: the same notice as PxrEventOutboundTransaction, whose
// end (after it was sent, or after its last failed try) also ends the step
// on the submit host: when that host is one of the step's machines, the
// job counts its completion as asked for and the step is forced removed on
// that machine. A submit host that is not a machine of the step leaves job
// and step alone.
//
// The destructor takes the step lock shared unless the destroying thread
// holds it for write (a step purging its own orders).
#pragma once

#include "PxrEventOutboundTransaction.h"

class APINotifyOutboundTransaction : public PxrEventOutboundTransaction {
 public:
  using PxrEventOutboundTransaction::PxrEventOutboundTransaction;
  ~APINotifyOutboundTransaction() override;
};
