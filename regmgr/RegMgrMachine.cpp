/*
 * Applies what execution daemons report to the machine records and tracks in one flags word
 * whether each daemon is available and has reported. An update sets the flags under the record
 * lock and then tells RegMgrDaemon that a forward is due; enableRoute later reads the same flags
 * to decide whether the machine goes into that forward.
 */
#include "RegMgrMachine.h"

#include <ctime>

#include "RegMgrDaemon.h"
#include "config/MachineGroupForward.h"
#include "fwork/ClusterRASLog.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

Machine* RegMgrMachine::allocRegMgrMachine(const char* name) {
  return new RegMgrMachine(name);
}

int RegMgrMachine::receive_machine_group_instance(CvStream& s) {
  int rc = read_machine_group_instance(s);
  if (!rc)
    dprintfx(D_ALWAYS, "Cannot receive CvMachineGroupInstance update info from startd at %s\n", name());
  return rc;
}

int RegMgrMachine::startdInfo(CvStream& s) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "STARTD update for \"%s\"\n", name());
  // Group locks come before machine locks.
  joinMachineGroup();
  string label = string::format("lock for machine %s", name());
  TracedLock g(recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
  // An unreadable instance ends the update here: the machine record behind it is not read, and no
  // forward becomes due.
  if (!receive_machine_group_instance(s)) return 0;
  RegMgrDaemon* d = RegMgrDaemon::theRegMgr;
  int rc = s.route(*static_cast<Element*>(this));
  bool full_adapter_list = false;
  if (rc) {
    full_adapter_list = refreshAdapterList() != 0;
    set_time_stamp(static_cast<int>(time(nullptr)));
    if (!(flags_ & STARTD_AVAILABLE)) {
      flags_ |= STARTD_AVAILABLE;
      dprintfx(D_ALWAYS, "Marking startd available in machine object for %s\n", name());
    }
    // After a first good update the flags are 0x4 | 0x200 | 0x1000 = 0x1204. An orderly end or a
    // down declaration clears just 0x4, leaving 0x1200, so the machine can still take part in a
    // forward that reports it down.
    flags_ |= REPORTED | REPORT_APPLIED;
  } else {
    dprintfx(D_ALWAYS, "Cannot receive update info from startd at %s\n", name());
  }
  if (full_adapter_list) {
    changeBits()->setChangeBit(CV_VarAdapterList);
    dprintfx(D_FULLDEBUG, "This is startd update with full adapter list.\n");
  }
  // Released before the daemon is told, since a full adapter list wakes the monitor, which takes
  // machine locks itself.
  g.release();
  if (d) d->startdUpdated(full_adapter_list);
  return rc;
}

void RegMgrMachine::startd_shutdown(int now) {
  set_time_stamp(now);
  set_startd_running(0);
  flags_ &= ~STARTD_AVAILABLE;
  set_startd_state(string("Down"));
}

void RegMgrMachine::startd_down(int now) {
  set_time_stamp(now);
  if (flags_ & STARTD_AVAILABLE) {
    flags_ &= ~STARTD_AVAILABLE;
    set_startd_state(string("Down"));
    dprintfx(D_ALWAYS, "Startd on machine %s is down\n", name());
  }
  write_machine_ras_error("CV001001", "Corva_startd on machine %s is down.\n", "Corva_startd", name(),
                          "Corva_region_mgr");
}

int RegMgrMachine::enableRoute() {
  if (!MachineGroupForward::forwarding()) return CvMachine::enableRoute();
  // Loaded once, so both bits are tested on the same value.
  unsigned f = flags_.load();
  return changeBits()->anyChangeBitSet() && (f & REPORTED) && (f & REPORT_APPLIED) ? 1 : 0;
}
