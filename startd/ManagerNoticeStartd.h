// ManagerNoticeStartd is the base of the execution daemon's three manager
// notices (CMnotifyCommand 67, RESDnotifyCommand 193, RegMgrNotifyCommand
// 189): one string, the new manager's host name; no answer. A notice marks
// the whole machine record changed (and sets its refresh flags), points the
// daemon at the new manager with the Configuration lock held exclusively,
// and forces a machine update, so that the next evaluation pass sends the
// whole record.
//
// Trust: a notice changes where the node's machine data goes, so it is
// taken only from an authenticated cluster daemon of this machine (its
// master); the central manager notice also from the resource manager's
// host. Anything else is refused by the filter (logged, nothing read).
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

  // Whether peer may send a manager notice: an authenticated cluster
  // daemon on this machine (loopback, or claiming this machine's name), or,
  // when also_from is not empty, on that host.
  static bool acceptedFrom(const PeerIdentity* peer, const string& also_from);
  // Marks machine m (null: nothing) changed as a notice does: every field,
  // the refresh-adapter-list flag and, with refresh_machine, the
  // refresh-machine flag. Takes m's record lock.
  static void markMachineChanged(StartdMachine* m, bool refresh_machine);

 protected:
  // The host that may send this notice besides this machine ("" for none).
  virtual string alsoAcceptedFrom() { return string(); }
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
