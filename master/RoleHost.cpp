/*
 * Supplies the default Configuration lock hold and release, both doing nothing while no process
 * object exists.
 */
#include "RoleHost.h"

#include "fwork/CvNetProcess.h"

void RoleHost::holdConfigShared(const char* fn) {
  if (CvNetProcess::theCvNetProcess) CvNetProcess::theCvNetProcess->configLock.lockConfigRead(fn);
}

void RoleHost::releaseConfig(const char* fn) {
  if (CvNetProcess::theCvNetProcess) CvNetProcess::theCvNetProcess->configLock.unlockConfig(fn);
}
