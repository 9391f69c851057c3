// SemaphoreConfig is the process's Configuration lock: every transaction
// thread holds it shared while its transaction runs; reconfiguration,
// shutdown and the drain, flush and resume handlers take it exclusive, so
// they wait until no transaction holds the configuration and no transaction
// starts while they run. Every acquisition and release is traced under the
// lock category and recorded in the lock log as "Configuration Lock".
// Thread-safe; not recursive.
#pragma once

#include "thread/Semaphore.h"

class SemaphoreConfig : public Semaphore {
 public:
  SemaphoreConfig() : Semaphore(1, 0, SEM_DEFAULT) {}
  void lockConfigRead(const char* function);
  void lockConfigWrite(const char* function);
  void unlockConfig(const char* function);
};
