// GetActiveScheddsOutboundTransaction (GetActiveScheddsCmd 14, stream): the
// master asks the resource manager for its active public scheduling
// daemons. The request holds the code alone. The answer is one routed
// element per daemon, its host name as a string, ended by an integer
// element (its value not looked at). The names the machine table knows
// replace the list, in the order given; an answer that breaks off, or that
// names no known machine, leaves the list as it was.
//
// A fetch that cannot be sent is dropped (reInit answers DEQUEUE): the
// timer sends the next one. The list it fills must outlive it (see
// ActiveScheddList).
#pragma once

#include "net/OutboundTransAction.h"

class ActiveScheddList;

class GetActiveScheddsOutboundTransaction : public OutboundTransAction {
 public:
  explicit GetActiveScheddsOutboundTransaction(ActiveScheddList& list);
  void do_command() override;
  int reInit(int) override { return DEQUEUE; }

 private:
  ActiveScheddList& list_;
};
