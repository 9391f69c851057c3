// JobMgr::rejectAtStart: a step that no manager of this starter can run
// (its parallel mode has none) is ended as rejected, as a step refused at
// the start of its road is: its status begins (the task instances
// pending), then stepError records the message and ends the step, which
// reports it to the execution daemon and ends the starter. It runs on the
// road's thread under the starter's lock, as the road would have.
#include <functional>

#include "JobMgr.h"
#include "LockedDispatch.h"
#include "Starter.h"
#include "StatusMgr.h"
#include "util/Debug.h"

void JobMgr::rejectAtStart(const string& message, bool caller_locked) {
  std::function<void()> reject = [this, message] {
    string text = message;
    status_mgr->stepInitialization();
    stepError(text, Status::STATE_REJECTED);
  };
  if (road_.post(reject) == 0) return;
  // No thread for it: it runs here (see startRoad).
  if (caller_locked || LockedDispatch::inCallback()) {
    dprintfx(D_ALWAYS, "%s The job step is rejected on this thread, under the lock its caller holds.\n",
             Starter::step_id);
    reject();
    return;
  }
  dprintfx(D_ALWAYS, "%s The job step is rejected on this thread, under the starter's lock.\n", Starter::step_id);
  LockedDispatch::runLocked(reject);
}
