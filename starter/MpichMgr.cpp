#include "MpichMgr.h"

#include <unistd.h>

#include "Starter.h"
#include "util/Debug.h"

void MpichMgr::cleanupJob() {
  if (!_machineFileName.empty()) {
    dprintfx(D_TRANSACTION, "%s: Removing machine file file: %s\n", __PRETTY_FUNCTION__, _machineFileName.c_str());
    unlink(_machineFileName.c_str());
    _machineFileName = string();
  }
  JobMgr::cleanupJob();
}
