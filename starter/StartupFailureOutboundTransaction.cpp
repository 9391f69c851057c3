/*
 * Runs in a forked child whose program could not be started, and tells the parent starter so. It
 * writes the child's pid and the message, then waits for an answer; a failure at any step sets
 * status to 0 and leaves the decision to reInit.
 */
#include "StartupFailureOutboundTransaction.h"

#include <unistd.h>

#include <cerrno>

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "Starter.h"
#include "util/Debug.h"

StartupFailureOutboundTransaction::StartupFailureOutboundTransaction(const string& message, JobMgr* mgr)
    : OutboundTransAction(StarterFailureCmd, SockStream), msg(message), job_mgr(mgr) {
  // Both ends are starters: the child is still a copy of the starter when it sends this.
  sender = CV_XactStarter;
  receiver = CV_XactStarter;
}

void StartupFailureOutboundTransaction::do_command() {
  const char* sid = Starter::step_id;
  dprintfx(D_ALWAYS, "%s Sending startup failure message to parent Starter.\n", sid);
  stream->encode();
  // The parent matches this pid against the step's children, so it must be taken in the child.
  int pid = static_cast<int>(getpid());
  if (!stream->route(pid)) {
    dprintfx(D_ALWAYS, "%s Could not send process id to parent Starter, errno=%d.\n", sid, errno);
    status = 0;
    return;
  }
  if (!stream->route(msg)) {
    dprintfx(D_ALWAYS, "%s Could not send startup error message to parent Starter, errno=%d.\n", sid, errno);
    status = 0;
    return;
  }
  int ack = -1;
  // Only the arrival of the answer counts; its value is not examined.
  if (!stream->endofrecord(1) || !receive_ack(ack)) {
    dprintfx(D_ALWAYS, "%s Could not receive acknowledgement from parent Starter, errno=%d.\n", sid, errno);
    status = 0;
  }
}

// Starting from 3, the first two failures leave 2 and 1 and answer RETRY; the third leaves 0 and
// drops the report, which makes three sends.
int StartupFailureOutboundTransaction::reInit(int) { return --_attempts > 0 ? RETRY : DEQUEUE; }
