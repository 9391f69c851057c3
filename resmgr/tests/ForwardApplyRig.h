// ForwardApplyRig: a resource manager in this process that knows n machines
// (ResMgrDaemon installs its factory) and one region manager's forward (228)
// about all of them, for the forward benchmark. The body is built once with
// the framework's forward encoder (MachineGroupForward::buffer, the route
// flag of a region manager's 228) over the groups of the region
// (config/tests/RegionForwardUpdate.h), whose members, outside the machine
// table, carry what a later execution-daemon report changed: the body a
// region manager sends after one round of reports. apply() applies it as
// the daemon does: the records take the fields and have the report applied
// (the first time they become available and join their groups).
// One rig at a time per process (the machine and group registries are the
// process's); the destructor empties both. Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "ForwardStartdInfoInboundTransaction.h"
#include "ResMgrDaemon.h"
#include "config/CvMachineGroup.h"
#include "config/MachineGroupForward.h"
#include "config/tests/RegionForwardUpdate.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/Machine.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"

class ForwardApplyRig {
 public:
  explicit ForwardApplyRig(int n) {
    using namespace region_forward;
    Thread::initialize();
    const string region(kRegion);
    std::vector<CvMachineGroup*> groups;
    for (int i = 0; i < n; i += kGroupSize) {
      CvMachineGroup* g = CvMachineGroup::add_machine_group(string(groupName(i).c_str()));
      TracedLock l(g->group_lock, TracedLock::WRITE, "rig", __LINE__, g->lock_label.c_str());
      g->set_region(region);
      groups.push_back(g);
    }
    std::vector<CvMachine*> sent;
    for (int i = 0; i < n; ++i) {
      std::string name = machineName(i);
      auto* m = new CvMachine(name.c_str());
      m->get_ref("rig");
      setWholeRecord(*m);
      m->changeBits()->resetAllChangeBits();
      setChangingFields(*m, 1);
      groups[static_cast<size_t>(i / kGroupSize)]->add_member(m);
      sent.push_back(m);
      // The resource manager's record, in the group its configuration
      // would give it.
      Machine* record = Machine::get_machine(name.c_str());
      record->rel_ref("rig");  // the registry keeps its own
      if (auto* r = dynamic_cast<CvMachine*>(record))
        r->set_string(CV_VarMachineMachineGroup, string(groupName(i).c_str()));
    }
    ready_ = MachineGroupForward::buffer(
        body_, make_route_flag(CV_XactRegMgr, CV_XactResd, ForwardStartdInfoTransaction), nullptr, &region);
    for (CvMachine* m : sent) m->rel_ref("rig");
  }
  ~ForwardApplyRig() {
    Machine::clearRegistry();
    CvMachineGroup::initialize();
  }
  ForwardApplyRig(const ForwardApplyRig&) = delete;
  ForwardApplyRig& operator=(const ForwardApplyRig&) = delete;

  bool ready() const { return ready_; }
  const std::string& body() const { return body_; }
  ForwardStartdInfoInboundTransaction::Applied apply() {
    return ForwardStartdInfoInboundTransaction::apply(body_);
  }

 private:
  ResMgrDaemon daemon_;
  std::string body_;
  bool ready_ = false;
};
