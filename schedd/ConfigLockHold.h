// The control transactions that change the daemon's state (drain, resume,
// flush and the notices of a new manager) run with the process's
// Configuration lock held exclusively: a transaction thread holds it shared,
// and these helpers swap that hold for an exclusive one and back, so that
// such a transaction waits until no other transaction holds the
// configuration and none starts while it runs. Both do nothing when there
// is no process object. REQUIRES: the calling thread holds the lock shared
// (take) or exclusively (give back).
#pragma once

#include "fwork/CvNetProcess.h"

inline void take_config_exclusive(const char* fn) {
  if (CvNetProcess* p = CvNetProcess::theCvNetProcess) {
    p->configLock.unlockConfig(fn);
    p->configLock.lockConfigWrite(fn);
  }
}

inline void return_config_shared(const char* fn) {
  if (CvNetProcess* p = CvNetProcess::theCvNetProcess) {
    p->configLock.unlockConfig(fn);
    p->configLock.lockConfigRead(fn);
  }
}
