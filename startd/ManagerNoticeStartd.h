// ManagerNoticeStartd is the base of the execution daemon's three manager
// notices (CMnotifyCommand 67, RESDnotifyCommand 193, RegMgrNotifyCommand
// 189): one string, the new manager's host name; no answer. A notice marks
// the whole machine record changed (and sets its refresh flags), points the
// daemon at the new manager with the Configuration lock held exclusively,
// and forces a machine update, so that the next evaluation pass sends the
// whole record.
//
// Trust: a notice changes where the node's machine data goes, so it is
// taken only from the master of this machine (InboundStartd::
// senderIsLocalMaster). Anything else is refused by the filter (logged,
// nothing read).
// Refused as well, as every handler of the daemon, while it shuts down.
//
// Threads: runs on a transaction thread that holds the Configuration lock
// shared; the machine's record lock is taken inside.
#pragma once

#include "fwork/CvNetProcess.h"
#include "InboundStartd.h"
#include "util/Debug.h"
#include "util/String.h"

class PeerIdentity;
class StartdMachine;

class ManagerNoticeStartd : public InboundStartd {
 public:
  int commandFilter() override;

  // Whether peer may send a manager notice: the master of this machine.
  static bool acceptedFrom(const PeerIdentity* peer) { return senderIsLocalMaster(peer); }
  // Marks machine m (null: nothing) changed as a notice does: every field,
  // the refresh-adapter-list flag and, with refresh_machine, the
  // refresh-machine flag. Takes m's record lock.
  static void markMachineChanged(StartdMachine* m, bool refresh_machine);

 protected:
  virtual const char* noticeName() const = 0;

  // Reads the host name into host; on failure logs failure_text and answers
  // 0.
  int receiveHost(string& host, const char* failure_text);
  // markMachineChanged on the daemon's local machine.
  static void markLocalMachineChanged(bool refresh_machine);
  // Runs change with the Configuration lock held exclusively, then takes
  // it shared again. REQUIRES: the calling thread holds it shared.
  template <class F>
  static void withConfigExclusive(const char* fn, F change) {
    CvNetProcess* p = CvNetProcess::theCvNetProcess;
    if (p) {
      dprintfx(D_LOCKING, "%s: releasing the shared configuration lock for an exclusive one.\n", fn);
      p->configLock.unlockConfig(fn);
      p->configLock.lockConfigWrite(fn);
    }
    change();
    if (p) {
      dprintfx(D_LOCKING, "%s: releasing the exclusive configuration lock for a shared one.\n", fn);
      p->configLock.unlockConfig(fn);
      p->configLock.lockConfigRead(fn);
    }
  }
};
