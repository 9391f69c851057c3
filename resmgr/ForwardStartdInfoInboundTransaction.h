// ForwardStartdInfoInboundTransaction (ForwardStartdInfoTransaction 228):
// a region manager forwards the execution-daemon reports of its region as
// one opaque datum: pairs of a machine-group name and the machine group
// with its machines, ended by the name "END". No answer.
//
// The data only updates what the resource manager already knows: every
// machine of a group is looked up by the name its list entry gives and,
// when known, decoded into its record under that record's machine lock and
// applied as a forwarded report (ResMgrMachine::forwardedStartdInfo: the
// execution daemon up or down, its event, a full adapter list announced);
// the machine is then under the sending region manager
// (set_my_region_manager), which goes on the daemon's list of region
// managers that have reported (region_manager_update). A
// machine the resource manager does not know is logged and read into a
// scratch record outside the machine table, then dropped: the data never
// makes a machine record (nor a group: groups and their settings come from
// the configuration, so a group's own fields are read and dropped too).
// The list of a group is read in the framework's full form only; anything
// else, a name that cannot be read or a group that cannot be decoded ends
// the application there, and what came before it stays applied.
//
// When a machine was updated the scheduling daemons are sent the versions
// of the newly reported execution daemons and the central manager's
// forwarding is marked due (it carries the changed machines of the known
// records, never the region manager's bytes).
//
// The sender must be a daemon of a machine of the cluster
// (InboundColTransAction) that is an active region manager: the data can
// change any machine's record. Gives up the thread control.
#pragma once

#include <string>

#include "InboundColTransAction.h"

class ForwardStartdInfoInboundTransaction : public InboundColTransAction {
 public:
  int commandFilter() override;
  void set_thread_control() override;
  void do_command() override;

  // What a datum did: groups read whole, machines updated and machines
  // dropped as unknown; complete is false when the datum ended early.
  struct Applied {
    int groups = 0;
    int updated = 0;
    int dropped = 0;
    bool complete = false;
  };
  // Applies a datum from region_manager (null: the machines join no region
  // manager's list).
  static Applied apply(const std::string& bytes, ResMgrMachine* region_manager = nullptr);
};
