// GetScheddListInboundTransaction (GetScheddListTx 15): the names of the
// public scheduling daemons of the master's active list, rotated so that
// each answer begins one public daemon further on. The request holds the
// code alone; the answer is one routed array of string elements (empty when
// no public daemon is listed) and the end of the record. It tells only the
// names every cluster member can learn, so it is answered to anyone.
#pragma once

#include "fwork/InboundTransAction.h"

class GetScheddListInboundTransaction : public InboundTransAction {
 public:
  // The list is the driver's argument when one is given (an
  // ActiveScheddList*), else the master's own.
  void do_command() override;
};
