/*
 * Tells UNLESS_HELD guards when to skip locking, by comparing thread numbers.
 */
#include "RecordLockGuards.h"

#include "KmStep.h"
#include "thread/Thread.h"

bool StepLockGuard::heldHere(ScheddStep* s) {
  if (!s || !s->step) return true;
  Thread* self = Thread::getThread();
  return self && s->step->writeLockHolder() == self->number();
}
