#include "ExitTimerEvent.h"

#include "JobMgr.h"

void ExitTimerEvent::post_ready() {
  if (!job_mgr) return;
  JobMgr* mgr = job_mgr;
  kill_.post([mgr] { mgr->killStep(); });
}
