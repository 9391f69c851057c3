/*
 * Answers a machine-group request in one pass: do_command reads the parameters, picks the groups,
 * has each one consolidated and handed to mrouter, then routes the answer from mrouter. QUERY_ALL
 * walks the group registry through QueryMachines, while QUERY_HOST resolves each name to a group
 * or to the group of a machine. enableRoute decides from the CmdT that do_command stored, so CmdT
 * has to be set before anything is routed.
 */
#include "QueryMachineGroup.h"

#include <set>

#include "ClusterConsolidation.h"
#include "api/common/QueryParms.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "job/JobStep.h"
#include "QueryMachines.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"

void QueryMachineGroup::set_thread_control() {
  Thread::loseControl();
}

int QueryMachineGroup::enableRoute(Element* e) {
  // For a plain QUERY_ALL the element decides for itself: one that is not a CvConfig casts to null
  // and is refused.
  if (CmdT != QUERY_ALL) return mrouter.enableRoute(e);
  auto* config = dynamic_cast<CvConfig*>(e);
  return config && config->isCurrent() ? 1 : 0;
}

void QueryMachineGroup::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "Got Query machine group command\n");
  dprintfx(D_COMMAND_TRACE, "@@@ QueryMachineGroup\n");
  QueryParms* parms = receive_parms();
  if (!parms) {
    dprintfx(D_ALWAYS, "QueryMachineGroup cannot receive QueryParms.\n");
    return;
  }
  CmdHostList = parms->HostList;
  CmdT = parms->Flag;
  stream->routeFlag(0xC80000E6u);
  stream->encode();
  // The answer's group copies carry the groups' summaries, each brought up
  // to date once per request.
  mrouter.set_route_summary(1);
  std::set<CvMachineGroup*> consolidated;
  // insert().second is true only for a pointer not yet in the set. A request naming a group and
  // two of its machines consolidates that group once, though addMachineGroup is called three
  // times.
  auto consolidate_once = [&consolidated](CvMachineGroup* group) {
    if (consolidated.insert(group).second) ClusterConsolidation::consolidate_machine_info(*group);
  };
  if (CmdT & QUERY_ALL) {
    mrouter.set_route_all(1);
    QueryMachines::each_machine_group([this, &consolidate_once](CvMachineGroup* group) {
      // Ends this call of the lambda only; the walk goes on with the next group.
      if (group->is_generated_machine_group()) return;
      consolidate_once(group);
      mrouter.addMachineGroup(group);
    });
  } else if (!(CmdT & QUERY_HOST)) {
    dprintfx(D_ALWAYS, "Unknown query machine group command type\n");
  } else {
    for (int i = 0; i < CmdHostList.size(); ++i) {
      const string& name = CmdHostList[i];
      // "default" skips the group lookup and, like a name that matches no group, is tried as a
      // machine name instead.
      CvMachineGroup* group = name == "default" ? nullptr : CvMachineGroup::find_machine_group(name);
      if (!group) {
        Machine* found = Machine::find_machine(name.c_str(), 1);
        auto* m = found ? dynamic_cast<CvMachine*>(found) : nullptr;
        // The group is looked up after the machine's lock is released.
        if (m && QueryMachines::read_visible(m)) group = m->get_machine_group();
        if (found) found->rel_ref(fn);
      }
      if (!group) continue;
      // The conditions are read under the group's lock and kept in add, so that the lock is
      // released before the group is consolidated and added.
      bool add;
      {
        TracedLock g(group->group_lock, TracedLock::READ, fn, __LINE__, group->lock_label.c_str());
        add = !group->is_generated_machine_group() && group->isCurrent() &&
              group != CvMachineGroup::default_values;
      }
      if (add) {
        consolidate_once(group);
        mrouter.addMachineGroup(group);
      }
      // Gives back the reference on the group whichever lookup found it, also when it was not
      // added.
      group->rel_ref(fn);
    }
  }
  // Also reached with an unknown command type or when no name matched; the answer is then routed
  // without a group from this method.
  if (!route_machine_answer(mrouter)) dprintfx(D_ALWAYS, "QueryMachineGroup cannot send machine data.\n");
  parms->rel_ref(fn);
}
