/*
 * Three scope guards around the process's configLock, each undoing in its destructor what its
 * constructor did. The lock pointer is taken once at construction, so both ends act on the same
 * lock even if theCvNetProcess is cleared in between.
 */
#include "fwork/ConfigHold.h"

#include "fwork/CvNetProcess.h"

ConfigHold::ConfigHold(const char* fn)
    : _lock(CvNetProcess::theCvNetProcess ? &CvNetProcess::theCvNetProcess->configLock : nullptr), _fn(fn) {
  if (_lock) _lock->lockConfigRead(_fn);
}

ConfigHold::~ConfigHold() {
  if (_lock) _lock->unlockConfig(_fn);
}

ConfigGivenUp::ConfigGivenUp(const char* fn)
    : _lock(CvNetProcess::theCvNetProcess ? &CvNetProcess::theCvNetProcess->configLock : nullptr), _fn(fn) {
  if (_lock) _lock->unlockConfig(_fn);
}

ConfigGivenUp::~ConfigGivenUp() {
  if (_lock) _lock->lockConfigRead(_fn);
}

ConfigTradedForWrite::ConfigTradedForWrite(const char* fn)
    : _lock(CvNetProcess::theCvNetProcess ? &CvNetProcess::theCvNetProcess->configLock : nullptr), _fn(fn) {
  if (!_lock) return;
  // The shared hold must go first: a thread asking for the exclusive lock while still holding it
  // shared would wait for itself.
  _lock->unlockConfig(_fn);
  _lock->lockConfigWrite(_fn);
}

ConfigTradedForWrite::~ConfigTradedForWrite() {
  if (!_lock) return;
  // Another writer may get in between these two calls, so state read under the exclusive hold may
  // have changed once the shared one is back.
  _lock->unlockConfig(_fn);
  _lock->lockConfigRead(_fn);
}
