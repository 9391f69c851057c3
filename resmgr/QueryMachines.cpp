/*
 * Answers a machine request by filling mrouter and routing from it, and lends its group walk and
 * visibility test to other queries as static methods. Visibility is applied at two different
 * times: named hosts are tested by offer before they are added, whereas QUERY_ALL adds whole
 * groups and leaves the test to enableRoute while the answer is routed.
 */
#include "QueryMachines.h"

#include <vector>

#include "api/common/QueryParms.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "job/JobStep.h"
#include "ResMgrMachine.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
// The generated groups ("+" names), each with one reference for the caller.
std::vector<CvMachineGroup*> generated_groups() {
  const char* fn = __PRETTY_FUNCTION__;
  std::vector<CvMachineGroup*> out;
  // The references are taken while the walk still holds CvMachineGroupSync, so the groups can be
  // used after it is released and machine locks are then taken without it.
  QueryMachines::each_machine_group([&](CvMachineGroup* group) {
    if (!group->is_generated_machine_group()) return;
    group->get_ref(fn);
    out.push_back(group);
  });
  return out;
}
}  // namespace

void QueryMachines::set_thread_control() {
  Thread::loseControl();
}

bool QueryMachines::visible(CvMachine* m) {
  auto* rm = dynamic_cast<ResMgrMachine*>(m);
  // A machine that is not a ResMgrMachine counts as not visible.
  return rm && rm->isCurrent() && (rm->flags() & ResMgrMachine::CONTACTED);
}

bool QueryMachines::read_visible(CvMachine* m) {
  string label = string::format("lock for machine %s", m->name());
  TracedLock g(m->recordLock(), TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, label.c_str());
  bool seen = visible(m);
  return seen;
}

void QueryMachines::each_machine_group(const std::function<void(CvMachineGroup*)>& each) {
  // The lock is held across every callback, so each must not take CvMachineGroupSync exclusively,
  // and whatever it keeps for later needs a reference of its own.
  TracedLock g(CvMachineGroup::CvMachineGroupSync, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__,
               "CvMachineGroupSync");
  BT_Path::Levels v(0, 5);
  auto& path = CvMachineGroup::machinegroupNamePath();
  for (CvMachineGroup* group = path.locate_first(v); group; group = path.locate_next(v)) each(group);
}

void QueryMachines::offer(MachineRouter& router, CvMachine* m) {
  // The machine's lock is already released when addHost runs; the answer is that of the moment of
  // the test.
  if (read_visible(m)) router.addHost(string(m->name()));
}

void QueryMachines::offer_members(MachineRouter& router, CvMachineGroup* group) {
  // hold_members returns the machines with a reference each, given back once the machine has been
  // offered.
  for (CvMachine* m : MachineRouter::hold_members(group)) {
    offer(router, m);
    m->rel_ref(__PRETTY_FUNCTION__);
  }
}

int QueryMachines::enableRoute(Element* e) {
  if (CmdT != QUERY_ALL) return mrouter.enableRoute(e);
  // Uses visible and not read_visible, so the machine's lock must already be held when a machine
  // is routed. Elements of other types, such as the groups around the machines, pass.
  if (e && e->sub_type() == CV_MachineType) {
    auto* m = dynamic_cast<CvMachine*>(e);
    return m && visible(m) ? 1 : 0;
  }
  return 1;
}

void QueryMachines::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "Got Query machines command\n");
  dprintfx(D_COMMAND_TRACE, "@@@ QueryMachines\n");
  QueryParms* parms = receive_parms();
  if (!parms) {
    dprintfx(D_ALWAYS, "QueryMachines cannot receive QueryParms.\n");
    return;
  }
  CmdHostList = parms->HostList;
  CmdT = parms->Flag;
  stream->routeFlag(0xC8000020u);
  stream->encode();
  if (CmdT & QUERY_ALL) {
    mrouter.set_route_all(1);
    // No group is left out here, generated ones included, and no machine is tested yet.
    each_machine_group([this](CvMachineGroup* group) { mrouter.addMachineGroup(group); });
  } else if (CmdT & QUERY_HOST) {
    for (int i = 0; i < CmdHostList.size(); ++i) {
      const string& name = CmdHostList[i];
      // A name is tried in a fixed order: "others", then a group, then a machine. A group
      // therefore hides a machine of the same name, unless the group is generated or called
      // "default".
      if (strcasecmpx(name.c_str(), "others") == 0) {
        for (CvMachineGroup* group : generated_groups()) {
          offer_members(mrouter, group);
          group->rel_ref(fn);
        }
        continue;
      }
      CvMachineGroup* group = CvMachineGroup::find_machine_group(name);
      if (group && !group->is_generated_machine_group() && name != "default") {
        offer_members(mrouter, group);
        group->rel_ref(fn);
        continue;
      }
      // The group found does not count as a named group; its reference is returned before the name
      // is tried as a machine.
      if (group) group->rel_ref(fn);
      Machine* found = Machine::find_machine(name.c_str(), 1);
      if (!found) continue;
      if (auto* m = dynamic_cast<CvMachine*>(found)) offer(mrouter, m);
      found->rel_ref(fn);
    }
  } else {
    dprintfx(D_ALWAYS, "Unknown query machines command type\n");
  }
  // Names that matched nothing were skipped without an error, so the answer is routed even when no
  // machine was added.
  if (!route_machine_answer(mrouter)) dprintfx(D_ALWAYS, "QueryMachines cannot send machine data.\n");
  parms->rel_ref(fn);
}
