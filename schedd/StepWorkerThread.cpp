/*
 * Passes a step reference and a heap cell from the starter to the thread, so that exactly one side
 * gives them back: run() after the work, or start() when no thread came up.
 */
#include "StepWorkerThread.h"

#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "thread/Thread.h"
#include "util/Debug.h"

void StepWorkerThread::start(ScheddStep* ss, void (*entry)(void*, void*), int* arg, const char* name,
                             const char* fn, const char* what) {
  if (!ss) {
    delete arg;
    return;
  }
  ss->get_stepRef(fn);
  ThreadAttrs attrs;
  int rc = Thread::start(attrs, entry, ss, arg, 0, name);
  if (rc < 0) {
    dprintfx(D_ALWAYS, "%s: Cannot start thread to %s step %s, rc = %d\n", fn, what, ss->ssid.c_str(), rc);
    delete arg;
    ss->rel_stepRef(fn);
    return;
  }
  // The worker may already have dropped its reference, so reading ssid here relies on the caller's
  // own.
  dprintfx(D_TRANSACTION, "%s: Thread TI-%d successfully started to %s step %s.\n", fn, rc, what,
           ss->ssid.c_str());
}

void StepWorkerThread::run(void* step, void* arg, const char* label, void (*work)(ScheddStep* ss, int* arg)) {
  auto* ss = static_cast<ScheddStep*>(step);
  auto* a = static_cast<int*>(arg);
  {
    StepLockGuard stepHold(ss, TracedLock::WRITE, label);
    work(ss, a);
  }
  // The lock is released by the block's end, before the reference that may be the step's last.
  delete a;
  ss->rel_stepRef(label);
}
