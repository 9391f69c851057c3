/*
 * Unpacks a region manager's datum in memory and applies its machine entries to the records the
 * resource manager holds. do_command receives the bytes and hands them to apply, which reads name
 * and group pairs; ForwardedGroup diverts the group's machine list to ForwardedMachines, and that
 * class decodes each entry into its record or into a scratch one. apply and ForwardedMachines
 * count into one Applied, which do_command then uses to decide whether the scheduling daemons and
 * the central manager are told.
 */
#include "ForwardStartdInfoInboundTransaction.h"

#include <vector>

#include "ResMgrDaemon.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/Machine.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/ContextList.h"
#include "sdo/CvStream.h"
#include "sdo/DecodedValue.h"
#include "thread/Thread.h"
#include "util/Ref.h"

namespace {

// The machine list of one forwarded group in the full form of a machine
// list: its settings (locate, owner, refresh mode) are read and dropped, as
// a forwarded list only names records; each item is applied to the known
// record its key names, or read into a scratch record and dropped.
class ForwardedMachines : public Context {
 public:
  ForwardedMachines(const string& group, ResMgrMachine* region_manager,
                    ForwardStartdInfoInboundTransaction::Applied& applied)
      : group_(group), region_manager_(region_manager), applied_(applied) {}
  int decode(CV_Specification id, CvStream& s) override {
    if (id == CV_VarContextListItems) return items(s);
    return Context::decode(id, s);
  }

 private:
  // Reads key and item in turn. A null key or the end marker ends the list with 1; a key that is
  // not a string, or an item that does not decode, ends it with 0, with the entries before it
  // already applied.
  int items(CvStream& s) {
    const char* fn = __PRETTY_FUNCTION__;
    DecodedValue key_value;
    for (;;) {
      if (!key_value.route(s)) return 0;
      Element* key = key_value.element();
      if (!key) return 1;
      if (key->type() != CV_StringType) {
        release_element(key);
        return 0;
      }
      if (context_list::is_end_marker(key)) {
        release_element(key);
        return 1;
      }
      string name;
      key->to_string(name);
      release_element(key);
      auto found = Ref<Machine>::adopt(Machine::find_machine(name.c_str(), 1), fn);
      auto* rm = dynamic_cast<ResMgrMachine*>(found.get());
      if (!rm) {
        dprintfx(D_ALWAYS,
                 "ForwardStartdInfo: machine %s of machine group %s is not known; its forwarded data is "
                 "dropped.\n",
                 name.c_str(), group_.c_str());
        // The item has to be decoded even though its values are not kept, or the next read would
        // find its bytes where a key is expected.
        CvMachine scratch;
        Element* item = &scratch;
        if (!Element::route_decode(s, item)) return 0;
        applied_.dropped++;
        continue;
      }
      // Group locks come before machine locks.
      rm->joinMachineGroup();
      string label = string::format("lock for machine %s", rm->name());
      TracedLock g(rm->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
      Element* item = rm;
      // Read before the decode, which may overwrite this field in the same record;
      // forwardedStartdInfo gets the earlier value.
      int energy_before = rm->get_energy_aware_enabled();
      if (!Element::route_decode(s, item)) return 0;
      ResMgrMachine::Forwarded f =
          rm->forwardedStartdInfo(region_manager_ ? region_manager_->name() : "", energy_before);
      g.release();
      rm->announceForwarded(f);
      // The region lists are taken with no machine lock held: a region
      // manager going down takes its list's lock before its machines' locks.
      if (region_manager_) rm->set_my_region_manager(region_manager_);
      applied_.updated++;
    }
  }

  // Refers to the name in apply's loop, which is declared before the group object and so outlives
  // it.
  const string& group_;
  ResMgrMachine* region_manager_;
  ForwardStartdInfoInboundTransaction::Applied& applied_;
};

// One forwarded group outside the group registry: its own fields are read
// and dropped; its machine list goes through ForwardedMachines.
class ForwardedGroup : public CvMachineGroup {
 public:
  ForwardedGroup(const string& group, ResMgrMachine* region_manager,
                 ForwardStartdInfoInboundTransaction::Applied& applied)
      : machines_(group, region_manager, applied) {}
  int decode(CV_Specification id, CvStream& s) override {
    if (id != CV_VarMachineGroupMachineList) return CvMachineGroup::decode(id, s);
    Element* e = &machines_;
    return Element::route_decode(s, e);
  }

 private:
  ForwardedMachines machines_;
};

}  // namespace

int ForwardStartdInfoInboundTransaction::commandFilter() {
  return refuseUnlessActiveRegionManager();
}

void ForwardStartdInfoInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void ForwardStartdInfoInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  ResMgrMachine* m = senderMachine();
  std::string bytes;
  if (!receiveDatum(bytes)) {
    dprintfx(D_ALWAYS, "Cannot receive context buffer from region at %s\n", m->name());
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ ForwardStartdInfo machine %s\n", m->name());
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  // This comes before the datum is decoded, so region_manager_update is called even when the data
  // turns out to be unreadable.
  if (d) d->region_manager_update(m);
  Applied a = apply(bytes, m);
  // A datum that broke off early still counts here if it updated a machine, since complete is not
  // consulted.
  if (!d || a.updated == 0) return;
  dprintfx(D_FULLDEBUG, "%s: Forwarding startd version to schedd daemons.\n", fn);
  std::vector<ResMgrMachine*> schedds;
  d->forwardStartdUpdateInfoToSchedd(schedds, 1);
  for (ResMgrMachine* s : schedds) s->rel_ref(fn);
  dprintfx(D_FULLDEBUG, "%s: Forwarding startd update info to central manager daemon.\n", fn);
  d->startdReported();
}

ForwardStartdInfoInboundTransaction::Applied ForwardStartdInfoInboundTransaction::apply(
    const std::string& bytes, ResMgrMachine* region_manager) {
  Applied applied;
  CvStream data(new BufferFileDesc(bytes));
  data.decode();
  data.routeFlag(make_route_flag(CV_XactRegMgr, CV_XactResd, ForwardStartdInfoTransaction));
  for (;;) {
    string name;
    if (!data.route(name)) {
      dprintfx(D_ALWAYS, "Unable to decode machine group name.\n");
      return applied;
    }
    if (name == "END") break;
    dprintfx(D_MACHINE, "Receiving machine group %s.\n", name.c_str());
    CvMachineGroup* known = CvMachineGroup::find_machine_group(name);
    if (known) {
      // The lookup serves the log alone, so its reference goes back at once; an unknown group is
      // decoded like a known one. One group with two known machines and one unknown, then END,
      // gives groups 1, updated 2, dropped 1 and complete true.
      known->rel_ref(__PRETTY_FUNCTION__);
    } else {
      dprintfx(D_ALWAYS, "ForwardStartdInfo: machine group %s not found.\n", name.c_str());
    }
    ForwardedGroup group(name, region_manager, applied);
    // A group that fails midway is not counted in groups, though machines updated before the
    // failure stay in updated.
    if (!data.route(*static_cast<Element*>(&group))) {
      dprintfx(D_ALWAYS, "Unable to decode machine group %s.\n", name.c_str());
      return applied;
    }
    applied.groups++;
  }
  applied.complete = true;
  return applied;
}
