/*
 * Keeps a peer's current version and its last known one together under one lock, and lets a thread
 * ask for the latter through its remote machine.
 */
#include "fwork/Machine.h"

#include "thread/LockTrace.h"
#include "thread/Thread.h"

Machine::Machine(const char* name) : name_(name) {}
Machine::~Machine() = default;

int Machine::getVersion() {
  TracedLock g(protocol_lock_, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "protocol lock");
  return version_;
}

int Machine::getLastKnownVersion() {
  TracedLock g(protocol_lock_, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, "protocol lock");
  return last_known_version_;
}

void Machine::setVersion(int version) {
  TracedLock g(protocol_lock_, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "protocol lock");
  version_ = version;
  // After setVersion(230) and then setVersion(-1), version_ is -1 while last_known_version_, and
  // so calling_peer_version(), still gives 230.
  if (version != -1) last_known_version_ = version;
}

int calling_peer_version() {
  Thread* t = Thread::getThread();
  Machine* m = t ? t->remoteMachine() : nullptr;
  return m ? m->getLastKnownVersion() : kNoPeerVersion;
}
