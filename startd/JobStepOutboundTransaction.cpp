/*
 * Hands a step to its starter and waits for the acknowledgement before marking the step as
 * delivered. Failure to send or to receive sets status to 0 and leaves the flag unset.
 */
#include "JobStepOutboundTransaction.h"

#include <cerrno>

#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "sdo/CvStream.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

JobStepOutboundTransaction::JobStepOutboundTransaction(StartdStep* s)
    : StartdOutboundTransaction(JobStepCmd, SockStream, s) {}

void JobStepOutboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->encode();
  stream->routeFlag(0x45000080);
  StepLockGuard stepHold(*step, fn);
  int level = step->_level;
  Element* e = step->job();
  int ok = stream->route(level) && e && stream->route(e) && stream->endofrecord(1);
  // Released before the wait for the ack, so a slow starter does not keep others from the step.
  stepHold.release();
  if (!ok) {
    dprintfx(D_ALWAYS, "%s: Cannot send job to Starter for step %s, errno = %d\n", fn, step->id().c_str(), errno);
    status = 0;
    return;
  }
  int ack = 0;
  if (!receive_ack(ack)) {
    dprintfx(D_ALWAYS, "%s: Cannot receive ack from Starter for step %s, errno = %d\n", fn, step->id().c_str(),
             errno);
    status = 0;
    return;
  }
  StepLockGuard stepHold2(*step, fn);
  // Setting the bit reads and writes the whole word, so it needs the lock to keep other flag
  // changes.
  step->Flags |= 0x2000;
}

int JobStepOutboundTransaction::reInit(int) { return startd_retry_count_policy(retry_count, retry_max, "JobStep"); }
