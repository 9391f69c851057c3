/*
 * Writes the collected groups and then the hosts to a stream, stopping at the first write that
 * fails. A group goes out as a temporary copy: its members are referenced first, its region and
 * status are copied under its own lock, and only after that lock is gone are the members locked,
 * filtered and added. A host is looked up, locked and routed directly.
 */
#include "MachineRouter.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "job/JobStep.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
string machine_label(CvMachine* m) {
  return string::format("lock for machine %s", m->name());
}
}  // namespace

// The references are taken during the traversal itself, so the pointers stay valid after it
// returns; the caller owes one rel_ref for each element.
std::vector<CvMachine*> MachineRouter::hold_members(CvMachineGroup* group) {
  struct Collect {
    std::vector<CvMachine*> machines;
    void operator()(CvMachine* m) {
      m->get_ref("MachineRouter");
      machines.push_back(m);
    }
  } members;
  group->traverseMemberMachines(members, CvMachineGroup::NONE);
  return members.machines;
}

MachineRouter::~MachineRouter() {
  for (CvMachineGroup* g : groups_) g->rel_ref(__PRETTY_FUNCTION__);
}

void MachineRouter::addMachineGroup(CvMachineGroup* group) {
  if (!group) return;
  group->get_ref(__PRETTY_FUNCTION__);
  groups_.push_back(group);
}

void MachineRouter::addHost(const string& name) {
  hosts_.push_back(name);
}

int MachineRouter::enableRoute(Element* e) {
  if (route_all_ || !e) return 1;
  if (e->sub_type() == CV_MachineType) {
    auto* m = dynamic_cast<CvMachine*>(e);
    return m && m->isCurrent() ? 1 : 0;
  }
  if (e->sub_type() == CV_MachineGroupType) return static_cast<CvMachineGroup*>(e)->isCurrent() ? 1 : 0;
  return 1;
}

int MachineRouter::route_group(CvStream& s, CvMachineGroup* group) {
  const char* fn = __PRETTY_FUNCTION__;
  // A refused group answers 1, the same as a written one, so that route_machines goes on to the
  // next.
  if (!route_admits(group)) return 1;
  std::vector<CvMachine*> members = hold_members(group);
  string region;
  // The group's summary travels with the copy in the machine-group
  // query's answer only.
  MachineGroupStatus status;
  {
    TracedLock g(group->group_lock, TracedLock::READ, fn, __LINE__, group->lock_label.c_str());
    region = group->get_region();
    if (route_summary_) status.copy_from(*group->status());
  }
  // One order for taking several machines' locks.
  std::sort(members.begin(), members.end(),
            [](CvMachine* a, CvMachine* b) { return strcmpx(a->name(), b->name()) < 0; });
  // As many holds as members: the guards live in a vector, out of the
  // analysis's sight.
  std::vector<std::unique_ptr<TracedLock>> holds;
  // This runs after the sort, so holds[i] is the lock of members[i]; the release loop below relies
  // on that pairing.
  for (CvMachine* m : members)
    holds.push_back(std::make_unique<TracedLock>(m->recordLock(), TracedLock::READ, fn, __LINE__,
                                                 machine_label(m).c_str()));
  int rc;
  {
    // What travels: the group's name and region and the admitted members.
    CvMachineGroup answer;
    answer.set_answer_form(route_summary_ ? CvMachineGroup::ANSWER_WITH_SUMMARY : CvMachineGroup::ANSWER);
    answer.setMyName(group->getMyName());
    answer.set_region(region);
    if (route_summary_) answer.status()->copy_from(status);
    // Members the filter refuses stay locked and referenced like the rest; they are only left out
    // of the copy.
    for (CvMachine* m : members)
      if (route_admits(m)) answer.add_member(m);
    Element* e = &answer;
    rc = s.route(e);
  }
  // Each lock goes before the reference that keeps its machine alive; the other way round, the
  // unlock could touch a machine already freed.
  for (size_t i = 0; i < members.size(); ++i) {
    holds[i].reset();
    members[i]->rel_ref(fn);
  }
  return rc;
}

int MachineRouter::route_host(CvStream& s, const string& name) {
  const char* fn = __PRETTY_FUNCTION__;
  Machine* found = Machine::find_machine(name.c_str(), 1);
  // An unknown host is skipped, not treated as a stream failure, so the remaining hosts are still
  // sent.
  if (!found) return 1;
  int rc = 1;
  if (auto* m = dynamic_cast<CvMachine*>(found)) {
    string label = machine_label(m);
    TracedLock g(m->recordLock(), TracedLock::READ, fn, __LINE__, label.c_str());
    if (route_admits(m)) {
      Element* e = m;
      rc = s.route(e);
    }
  }
  // The lock guard ended with the block above, so the reference from find_machine is given back
  // last.
  found->rel_ref(fn);
  return rc;
}

int MachineRouter::route_machines(CvStream& s) {
  for (CvMachineGroup* g : groups_)
    if (!route_group(s, g)) return 0;
  for (const string& h : hosts_)
    if (!route_host(s, h)) return 0;
  return 1;
}
