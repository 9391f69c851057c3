// The resource manager's forwarding of execution-daemon changes to the
// scheduling daemons (their versions) and to the central manager (the
// machine groups with their machines' changed data).
#include <vector>

#include "config/CvMachineGroup.h"
#include "config/MachineGroupForward.h"
#include "config/ScheddState.h"
#include "net/Machine.h"
#include "ForwardStartdInfoOutboundTransaction.h"
#include "ForwardStartdUpdateTimer.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "SendStartdInfoOutboundTransaction.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
string machine_label(Machine* m) {
  return string::format("lock for machine %s", m->name());
}
}  // namespace

// Files the machine for the next forwarding to the scheduling daemons. There is no check for
// duplicates: a machine added twice stands in the list twice, with one reference per entry.
// forwardStartdUpdateInfoToSchedd drops those references when it empties the list.
void ResMgrDaemon::add_startd_node(ResMgrMachine* m) {
  const char* fn = __PRETTY_FUNCTION__;
  m->get_ref(fn);
  TracedLock g(forward_version_startd_list_lock, TracedLock::WRITE, fn, __LINE__,
               "forward_version_startd_list_lock");
  forward_version_startd_list.push_back(m);
}

int ResMgrDaemon::pendingStartdVersions() {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock g(forward_version_startd_list_lock, TracedLock::READ, fn, __LINE__,
               "forward_version_startd_list_lock");
  int n = static_cast<int>(forward_version_startd_list.size());
  return n;
}

string ResMgrDaemon::forwardingCentralManager() {
  string cm = managerQueues().centralManager();
  if (cm.empty()) return cm;
  // -1 stands for a central manager with no machine record. It passes the test below, so an
  // unknown version does not stop the forwarding.
  int version = -1;
  if (Machine* m = Machine::find_machine(cm.c_str(), 1)) {
    version = m->getLastKnownVersion();
    m->rel_ref(__PRETTY_FUNCTION__);
  }
  // Only a known version that is too low gives the empty answer. With the limit of 220 that the
  // header names, 219 answers empty, while 220, 0 and -1 all answer the host.
  if (version > 0 && version < CV_VERSION_STARTD_FORWARDING) return string();
  return cm;
}

void ResMgrDaemon::markUpdateDue() {
  // The exchange lets only the caller that turns the flag from 0 to 1 stamp the time. Reports at
  // 1000, 1200 and 1900 ms, with the flag not cleared in between, leave 1000, so a stream of
  // reports cannot keep moving the due time forward.
  if (_need_update.exchange(1) == 0) _update_due_ms = ForwardStartdUpdateTimer::nowMs();
}

void ResMgrDaemon::startdReported(bool shutdown) {
  // A shutdown skips the central manager lookup and leaves both _can_update and the timer alone.
  if (shutdown) {
    markUpdateDue();
    dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 1);
    return;
  }
  if (forwardingCentralManager().empty()) return;
  markUpdateDue();
  dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 1);
  if (_can_update) {
    _can_update = 0;
    dprintfx(D_FULLDEBUG, "can_update flag is set to %d.\n", 0);
  }
  // The flags are set before the wake-up so that the woken timer finds them. The pointer is null
  // until a timer has been made; the update is then only marked due.
  if (forward_startd_update_thread) forward_startd_update_thread->wakeup();
}

// Runs one forwarding, first to the scheduling daemons and then to the central manager. The first
// part uses up the list of pending versions. The second part is queued whatever the first one
// answered.
void ResMgrDaemon::forwardStartdUpdateInfo() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "%s: Forwarding startd version to schedd daemons.\n", fn);
  // Passed empty so that the callee fills it with the running scheduling daemons. The references
  // it takes are released here, also when nothing was queued.
  std::vector<ResMgrMachine*> schedds;
  forwardStartdUpdateInfoToSchedd(schedds, 1);
  for (ResMgrMachine* m : schedds) m->rel_ref(fn);
  dprintfx(D_FULLDEBUG, "%s: Forwarding startd update info to central manager daemon.\n", fn);
  auto* t = new SendStartdInfoOutboundTransaction;
  // This reference keeps the transaction valid across the queueing, whether or not the queue
  // accepts it, until rel_ref below.
  t->get_ref(fn);
  if (!queueCollector(t)) dprintfx(D_FULLDEBUG, "%s: no central manager to forward to.\n", fn);
  t->rel_ref(fn);
}

void ResMgrDaemon::get_active_schedds(std::vector<ResMgrMachine*>& list, int schedd_host) {
  const char* fn = __PRETTY_FUNCTION__;
  // The snapshot hands over one reference per machine, and each is dropped at the end of its turn,
  // also for a machine that is not a ResMgrMachine.
  for (Machine* m : Machine::snapshot("MachineSync")) {
    auto* rm = dynamic_cast<ResMgrMachine*>(m);
    if (rm) {
      string label = machine_label(rm);
      TracedLock g(rm->recordLock(), TracedLock::READ, fn, __LINE__, label.c_str());
      bool take;
      if (schedd_host) {
        take = rm->flags() & ResMgrMachine::SCHEDD_UP;
        if (take) dprintfx(D_FULLDEBUG, "%s, schedd daemon on machine %s is running\n", fn, rm->name());
      } else {
        take = rm->isCurrent() && rm->get_schedd_runs_here() && rm->is_public_schedd() &&
               rm->get_schedd_state() == scheddRunning;
      }
      g.release();
      if (take) {
        // The list needs a reference of its own, because the snapshot's is dropped just below.
        rm->get_ref(fn);
        list.push_back(rm);
      }
    }
    m->rel_ref("MachineSync");
  }
}

// Both modes first build names and versions as parallel lists, where entry i of each belongs to
// the same machine, and then send the same pair to every scheduling daemon. The count answered
// covers only accepted transactions: with three daemons and one refusal it is 2.
int ResMgrDaemon::forwardStartdUpdateInfoToSchedd(std::vector<ResMgrMachine*>& schedd_list, int startd_flag) {
  const char* fn = __PRETTY_FUNCTION__;
  static const char kEmptyStartds[] =
      "Not need forwarding any startd version to schedd daemons (empty startd list).\n";
  static const char kEmptySchedds[] =
      "Not need forwarding any startd version to schedd daemons (empty schedd list).\n";
  std::vector<string> names;
  std::vector<int> versions;
  // Machines added to schedd_list here carry a reference the caller drops
  // with the list's others.
  if (startd_flag) {
    std::vector<ResMgrMachine*> copy;
    TracedLock g(forward_version_startd_list_lock, TracedLock::WRITE, fn, __LINE__,
                 "forward_version_startd_list_lock");
    dprintfx(D_FULLDEBUG, "forward_version_startd_list size: %d\n",
             static_cast<int>(forward_version_startd_list.size()));
    // The swap takes the entries with their references and leaves the shared list empty, so the
    // lock is held only briefly. A machine added from now on waits for the next forwarding.
    copy.swap(forward_version_startd_list);
    g.release();
    // Versions of machines that come up while no scheduling daemon runs are
    // not kept: a scheduling daemon that starts gets the full list.
    if (copy.empty()) {
      dprintfx(D_FULLDEBUG, kEmptyStartds);
      return 0;
    }
    if (schedd_list.empty()) get_active_schedds(schedd_list, 1);
    if (schedd_list.empty()) {
      dprintfx(D_FULLDEBUG, kEmptySchedds);
    } else {
      for (ResMgrMachine* m : copy) {
        string label = machine_label(m);
        // The version is read now, not when the machine was added, so the newest known one is
        // sent. One machine lock is held at a time, after the list lock has been released.
        TracedLock g(m->recordLock(), TracedLock::READ, fn, __LINE__, label.c_str());
        names.push_back(string(m->name()));
        versions.push_back(m->getLastKnownVersion());
        dprintfx(D_FULLDEBUG, "machine %s protocol version is %d.\n", m->name(), versions.back());
      }
    }
    // Drops the references taken by add_startd_node. This comes before the return for an empty
    // scheduling daemon list, so the entries are released in that case too.
    for (ResMgrMachine* m : copy) m->rel_ref(fn);
    if (schedd_list.empty()) return 0;
  } else {
    if (schedd_list.empty()) get_active_schedds(schedd_list, 1);
    if (schedd_list.empty()) {
      dprintfx(D_FULLDEBUG, kEmptySchedds);
      return 0;
    }
    // The full list comes from the machine registry and leaves the pending list untouched. A
    // machine waiting there is therefore sent again by the next forwarding with startd_flag 1.
    for (Machine* m : Machine::snapshot("MachineSync")) {
      auto* rm = dynamic_cast<ResMgrMachine*>(m);
      if (rm) {
        string label = machine_label(rm);
        TracedLock g(rm->recordLock(), TracedLock::READ, fn, __LINE__, label.c_str());
        if (rm->flags() & ResMgrMachine::STARTD_UP) {
          names.push_back(string(rm->name()));
          versions.push_back(rm->getLastKnownVersion());
        } else {
          dprintfx(D_FULLDEBUG, "startd daemon on machine %s is not started.\n", rm->name());
        }
      }
      m->rel_ref("MachineSync");
    }
    if (names.empty()) dprintfx(D_FULLDEBUG, kEmptyStartds);
  }
  dprintfx(D_FULLDEBUG, "schedd size: %d, mach_list size: %d\n", static_cast<int>(schedd_list.size()),
           static_cast<int>(names.size()));
  if (names.empty()) return 0;
  int queued = 0;
  for (ResMgrMachine* s : schedd_list) {
    // Each scheduling daemon gets a transaction of its own, built from the same two lists.
    auto* t = new ForwardStartdInfoOutboundTransaction(names, versions);
    t->get_ref(fn);
    dprintfx(D_FULLDEBUG, "Forwarding startd update info to schedd on machine %s.\n", s->name());
    queued += s->queueSchedd(t) ? 1 : 0;
    t->rel_ref(fn);
  }
  return queued;
}

void ResMgrDaemon::refreshStartdInfo() {
  MachineGroupForward::refreshAll();
}
