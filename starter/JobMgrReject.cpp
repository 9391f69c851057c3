// JobMgr::rejectAtStart: a step that no manager of this starter can run
// (its parallel mode has none) is ended as rejected, as a step refused at
// the start of its road is: its status begins (the task instances
// pending), then stepError records the message and ends the step, which
// reports it to the execution daemon and ends the starter. It runs on the
// road's thread under the starter's lock, as the road would have.
#include "JobMgr.h"
#include "StatusMgr.h"

void JobMgr::rejectAtStart(const string& message, bool caller_locked) {
  startRoad(
      [this, message] {
        string text = message;
        status_mgr->stepInitialization();
        stepError(text, Status::STATE_REJECTED);
      },
      "rejected", caller_locked);
}
