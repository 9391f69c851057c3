/*
 * Receives the notices that name the holder of a manager role. commandFilter judges the sender by
 * whether it is this machine or another one. do_command then tells two cases apart: an empty
 * record from this machine makes the master announce the role to others, while a record with a
 * name is handed to the role's notify() under the exclusive configuration hold. Region notices
 * take the same two ways through regionNotice, which first checks that the named machine may
 * manage this machine's region.
 */
#include "NoticeCommandsIn.h"

#include "CMnotifyCommandIn.h"
#include "Master.h"
#include "RESDnotifyCommandIn.h"
#include "RegMgrnotifyCommandIn.h"
#include "RolePeerCheck.h"
#include "fwork/AllCommands.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
// trace and received are formats with one %s for a machine name; local and unreadable are printed
// as plain text.
struct Texts {
  const char* trace;
  const char* local;
  const char* unreadable;
  const char* received;
};

const Texts& texts_of(RoleKind k) {
  static const Texts cm = {"@@@ CMnotify machine %s\n",
                           "CMnotifyCommandIn::do_command: Notification received from local CM. Forwarding "
                           "notifications to the cluster.\n",
                           "CM_NOTIFY: Cannot receive central manager name.\n",
                           "CM_NOTIFY: Received new central manager: %s\n"};
  static const Texts resd = {
      "@@@ RESDnotify machine %s\n",
      "RESDnotifyCommandIn::do_command: Notification received from local RESD. Forwarding "
      "notifications to the cluster.\n",
      "RESD_NOTIFY: Cannot receive resource manager name.\n",
      "RESD_NOTIFY: Received new resource manager: %s\n"};
  static const Texts regmgr = {
      "@@@ RegMgrnotify machine %s\n",
      "REGMGR_NOTIFY: Notification received from local RegMgr. Forwarding notifications "
      "to the cluster.\n",
      "REGMGR_NOTIFY: Cannot receive region manager name.\n",
      "REGMGR_NOTIFY: Received new region manager: %s\n"};
  // CM leaves the switch and takes the return at the end, which also gives any value outside the
  // enum a result. The texts are static, so the reference stays valid.
  switch (k) {
    case RoleKind::RESD:
      return resd;
    case RoleKind::REGMGR:
      return regmgr;
    case RoleKind::CM:
      break;
  }
  return cm;
}

int number_of(RoleKind k) {
  switch (k) {
    case RoleKind::RESD:
      return RESDnotifyCmd;
    case RoleKind::REGMGR:
      return RegMgrNotifyCmd;
    case RoleKind::CM:
      break;
  }
  return CMnotifyCmd;
}
}  // namespace

bool NoticeCommandIn::fromThisMachine() {
  // With no known machine the sender counts as another one, so such a notice can never start an
  // announcement.
  if (!machine) return false;
  return Machine::nameCompare(machine->name(), local_host_name().c_str()) == 0;
}

int NoticeCommandIn::commandFilter() {
  Master* m = Master::theMaster;
  // Without a master there are no roles to check against, and the result is 1 before any peer
  // check.
  if (!m) return 1;
  const int number = number_of(kind_);
  if (fromThisMachine()) return refuse_unless_local_daemon(peerIdentity(), machine, number);
  // The masters that forward this notice: the holders of the roles above
  // it in the forwarding tree.
  switch (kind_) {
    // The set of roles shrinks down the tree: candidates of all three may pass on a CM notice,
    // those of two a RESD notice, and only region manager candidates a REGMGR notice.
    case RoleKind::CM:
      return refuse_unless_candidate_master(peerIdentity(), machine,
                                            {&m->cm_role, &m->resd_role, &m->regmgr_role}, number);
    case RoleKind::RESD:
      return refuse_unless_candidate_master(peerIdentity(), machine, {&m->resd_role, &m->regmgr_role},
                                            number);
    case RoleKind::REGMGR:
      break;
  }
  return refuse_unless_candidate_master(peerIdentity(), machine, {&m->regmgr_role}, number);
}

void NoticeCommandIn::do_command() {
  const Texts& t = texts_of(kind_);
  const char* sender = machine ? machine->name() : "";
  dprintfx(D_FULLDEBUG, "%s: notice %d from machine %s\n", __PRETTY_FUNCTION__, number_of(kind_), sender);
  dprintfx(D_COMMAND_TRACE, t.trace, sender);
  Master* m = Master::theMaster;
  stream->decode();
  if (fromThisMachine()) {
    // The role's own daemon sends an empty record. A name in it comes from
    // this machine's master itself (a machine list that names this machine
    // twice, or a test playing other masters here): taken as any master's
    // notice, so it never starts another announcement.
    if (!stream->route(manager_)) manager_ = string();
    // The rest of the record is skipped even when no name could be read; if that fails, the notice
    // ends here without any effect.
    status = stream->skiprecord();
    if (!m || !status) return;
    if (manager_.empty()) {
      if (kind_ == RoleKind::REGMGR) {
        regionNotice(*m, true);
        return;
      }
      dprintfx(D_FULLDEBUG, "%s", t.local);
      m->notices.announce(kind_);
      return;
    }
  } else if (!stream->route(manager_) || !stream->skiprecord()) {
    // From another machine a name is required, so a failed read sets status to 0 and leaves the
    // role untouched.
    dprintfx(D_ALWAYS, "%s", t.unreadable);
    status = 0;
    return;
  }
  // The record was read in full. A region notice turned down later still leaves status at 1.
  status = 1;
  if (!m) return;
  if (kind_ == RoleKind::REGMGR) {
    regionNotice(*m, false);
    return;
  }
  dprintfx(D_ALWAYS, t.received, manager_.c_str());
  // notify() may change the role's fields, which the role timers read under a shared hold. The
  // shared hold is taken back afterwards, as the code around this command expects it.
  m->tradeConfigToExclusive(__PRETTY_FUNCTION__);
  m->role(kind_).notify(manager_);
  m->tradeConfigToShared(__PRETTY_FUNCTION__);
}

// Called after the record has been read. With local set, manager_ is empty and this machine's own
// name is checked in its place.
void NoticeCommandIn::regionNotice(Master& m, bool local) {
  const Texts& t = texts_of(kind_);
  const std::string region = m.notices.myRegion();
  if (local) {
    if (!m.notices.mayManageRegion(region, local_host_name().c_str())) {
      dprintfx(D_ALWAYS,
               "BAD_REGMGR_NOTIFY: Received a bad region manager notify from local RegMgr.But local machine "
               "cannot be the region manager for local machine. So I will ginore this notification.\n");
      return;
    }
    dprintfx(D_ALWAYS, "%s", t.local);
    // Announcing does not go through the role's notify(), so the configuration hold is not traded
    // on this path.
    m.notices.announce(kind_);
    return;
  }
  // Checked before the trade, so a notice that is turned down never asks for the exclusive hold.
  if (!m.notices.mayManageRegion(region, manager_.c_str())) {
    dprintfx(D_ALWAYS,
             "BAD_REGMGR_NOTIFY: Received a bad region manager notify from machine %s, which cannot be the "
             "region manager for local machine. So I will ignore this notification.\n",
             manager_.c_str());
    return;
  }
  dprintfx(D_ALWAYS, t.received, manager_.c_str());
  m.tradeConfigToExclusive(__PRETTY_FUNCTION__);
  m.role(kind_).notify(manager_);
  m.tradeConfigToShared(__PRETTY_FUNCTION__);
}
