// ForwardStartdInfoInboundTransaction (ForwardStartdInfoTransaction 228):
// a region manager forwards the execution-daemon reports of its region as
// one opaque datum: pairs of a machine-group name and the machine group
// with its machines, ended by the name "END". No answer.
//
// The data only updates what the resource manager already knows: every
// machine of a group is looked up by the name its list entry gives and,
// when known, decoded into its record under that record's machine lock;
// once the datum is read, each updated record has the report applied
// (ResMgrMachine::forwardedReport: it joins its configured machine group,
// counts as heard from and is marked up or down), so that the central
// manager's forward carries it as it carries a direct report. A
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
#include <vector>

#include "InboundColTransAction.h"
#include "util/Ref.h"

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
  // Applies a datum from the region manager named region_manager (for the
  // log). REQUIRES: no group or machine lock held.
  static Applied apply(const std::string& bytes, const char* region_manager = "");

 private:
  // Decodes the groups of bytes; reported gets each record updated.
  static void applyGroups(const std::string& bytes, Applied& applied, std::vector<Ref<Machine>>& reported);
};
