// HeartbeatStatusInboundTransaction (SendHeartbeatStatusCmd 206): a region
// manager's heartbeat results, one opaque datum holding an int (the number
// of machines) and then, per machine, its name (string) and its machine
// record with the adapter heartbeat states. The answer, the int 1 alone in
// its record, goes out as soon as the datum is read and before anything
// changes. Then each record is merged into the named machine's record under
// its machine lock: an execution daemon not "Down" makes a
// CVR_MACHINE_UPDATE_ADAPTER_EVENT, a "Down" one takes it down.
//
// A name the resource manager does not know is logged and its record is read
// into a scratch record and dropped, so that the machines after it are still
// applied. A count that is negative or above kMaxMachines, a name or record
// that cannot be read, ends the application there: the machines before it
// keep what was applied. The sender must be a daemon of a machine of the
// cluster (InboundColTransAction) that is an active region manager: only a
// region manager watches heartbeats, and the results can take any machine
// down. Gives up the thread control.
#pragma once

#include <string>

#include "InboundColTransAction.h"

class HeartbeatStatusInboundTransaction : public InboundColTransAction {
 public:
  static constexpr int kMaxMachines = 100000;

  int commandFilter() override;
  void set_thread_control() override;
  void do_command() override;
  // Applies a datum from the region manager on origin; answers the number of
  // records read (applied or dropped), or -1 when the datum ended early.
  static int apply(Machine* origin, const std::string& bytes);
};
