/*
 * Receives the limit report in two reads, updates the step's own copy of that limit, then lets the
 * starter act on the type. A failed read sets status to 0 and returns before the step is touched,
 * so a half-received record changes nothing.
 */
#include "JobLimitInboundTransaction.h"

#include <cerrno>

#include "job/CvLimit.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "JobMgr.h"
#include "Starter.h"
#include "util/Debug.h"

void JobLimitInboundTransaction::do_command() {
  Starter* st = Starter::theStarter;
  dprintfx(D_TRANSACTION, "%s Received JOB LIMIT command.\n", Starter::step_id);
  dprintfx(D_COMMAND_TRACE, "@@@ JobLimit stepid %s\n", st ? st->step_id_arg.c_str() : "");
  stream->decode();
  int limit_type = -1;
  if (!stream->route(limit_type)) {
    dprintfx(D_ALWAYS, "%s Could not receive limit type, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return;
  }
  CvLimit limit(CvLimit::LIMIT_WALL_CLOCK);
  limit.set(-1, -1);
  if (!stream->route(static_cast<Element&>(limit)) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "%s Could not receive limit, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return;
  }
  JobMgr* m = st ? st->job_mgr : nullptr;
  if (!m || !m->step()) {
    dprintfx(D_ALWAYS, "%s No job manager: the limit order is ignored.\n", Starter::step_id);
    return;
  }
  StepVars& vars = m->step()->getStepVars();
  // The resource inside the received limit, not limit_type, picks the copy to update. The type is
  // passed on below even when no case matches.
  switch (limit.resourceType()) {
    case CvLimit::LIMIT_WALL_CLOCK:
      vars.writeWallClockLimit().assign(limit);
      break;
    case CvLimit::LIMIT_CKPT_TIME:
      vars.writeCkptTimeLimit().assign(limit);
      break;
    case CvLimit::LIMIT_TASK_CPU:
      vars.writeStepCpuLimit().assign(limit);
      break;
    default:
      break;
  }
  // st cannot be null here, since m was taken from it.
  st->jobLimitExceeded(limit_type);
}
