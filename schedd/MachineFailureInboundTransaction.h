// MachineFailureInboundTransaction (MachFailureCmd 2) is the central
// manager's notice that machines of a running step failed: the step id (a
// string element) and the failed machines' names (an array element of
// strings), answered with one int: 1 handled, -1 step or machine not found
// (nothing changed), -2 no status needed a change. A notice that cannot be
// read is logged and gets no answer.
//
// Only the current central manager may send it (InboundCmTransAction), but
// on the scale-across main cluster of a multicluster any peer may. The
// step's write lock is held from the lookup until the machine-down status
// has been dispatched, which happens only once the answer went out; an
// answer that could not be sent puts the statuses back.
#pragma once

#include <vector>

#include "InboundCmTransAction.h"
#include "util/String.h"

class MachineFailureInboundTransaction : public InboundCmTransAction {
 public:
  int commandFilter() override;
  void do_command() override;

  // Read the two items; false when the item is missing, cut short or not of
  // its kind.
  static bool readStepId(CvStream& s, string& sid);
  static bool readMachines(CvStream& s, std::vector<string>& names);
};
