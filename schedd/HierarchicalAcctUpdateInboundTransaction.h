// HierarchicalAcctUpdateInboundTransaction (HierarchicalAcctCmd 160) takes
// the usages of a subtree of a step's machines from the top node of that
// subtree: the step id, then the list of machines with their Statuses, each
// carrying that machine's DispatchUsage (fast path from protocol version
// 220 on), end of record. The answer is one int: 1 when the step and its
// model object were found and the sender is one of the step's machines, -1
// otherwise (nothing is stored then).
//
// Each listed machine's usage replaces what its status in the step holds,
// in list order; a machine that is not in the step, or that comes without a
// status, is logged and skipped, and the others are still stored. The
// step's usage totals are recomputed each time as many updates have arrived
// as the step has machines.
//
// Senders and threads: as AcctUpdateInboundTransaction (an authenticated
// cluster daemon whose address is that of the machine of the step it names
// itself); one step reference from the lookup to the end, the answer
// written before the step's lock is taken.
#pragma once

#include "StatusUpdateInboundTransaction.h"

class HierarchicalAcctUpdateInboundTransaction : public ScheddStatusInboundTransaction {
 public:
  void do_command() override;
};
