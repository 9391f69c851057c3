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

// ConfigGivenUp is the other way round: a thread that holds the
// Configuration lock shared (a transaction) gives it up for the object's
// life and takes it shared again at its end, around a long wait that needs
// nothing of the configuration; meanwhile a reconfiguration, or a handler
// that trades its hold to exclusive, is not held up by the waiter, nor is
// every later reader held up behind that writer. What was read under the
// hold before must be read again after. Without a network process it does
// nothing.
class ConfigGivenUp {
 public:
  explicit ConfigGivenUp(const char* fn);
  ~ConfigGivenUp();
  ConfigGivenUp(const ConfigGivenUp&) = delete;
  ConfigGivenUp& operator=(const ConfigGivenUp&) = delete;

 private:
  SemaphoreConfig* _lock;
  const char* _fn;
};

// ConfigTradedForWrite: a thread that holds the Configuration lock shared
// (a transaction) trades it for an exclusive hold for the object's life, and
// for a shared hold again at its end, around a change of the configuration's
// state (a new manager's queues). The trade lets go of the lock in between:
// what was read under the shared hold must be read again. Without a network
// process it does nothing.
class ConfigTradedForWrite {
 public:
  explicit ConfigTradedForWrite(const char* fn);
  ~ConfigTradedForWrite();
  ConfigTradedForWrite(const ConfigTradedForWrite&) = delete;
  ConfigTradedForWrite& operator=(const ConfigTradedForWrite&) = delete;

 private:
  SemaphoreConfig* _lock;
  const char* _fn;
};
