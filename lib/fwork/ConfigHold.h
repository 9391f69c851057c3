// ConfigHold holds the process's Configuration lock shared for its life, so
// what it reads of the configuration objects is not replaced under it by a
// reconfiguration. For threads that run outside a transaction (timers, the
// threads they start); a transaction thread already holds the lock and must
// not take it again (the lock is not recursive). Without a network process
// (unit tests of parts that run inside one) it holds nothing.
// Not copyable; the lock is taken without the thread control, as
// SemaphoreConfig does.
#pragma once

class SemaphoreConfig;

class ConfigHold {
 public:
  explicit ConfigHold(const char* fn);
  ~ConfigHold();
  ConfigHold(const ConfigHold&) = delete;
  ConfigHold& operator=(const ConfigHold&) = delete;

 private:
  SemaphoreConfig* _lock;
  const char* _fn;
};
