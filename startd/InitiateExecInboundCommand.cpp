/*
 * Takes the order to start a step's executable, queues it for the step's starter and answers the
 * sender; the answer 1 says that the order is queued, not that the starter has received it.
 */
#include "InitiateExecInboundCommand.h"

#include <cerrno>

#include "sdo/CvStream.h"
#include "InitiateExecOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

void InitiateExecInboundCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->decode();
  if (!stream->route(step_id) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "EXEC_START: Cannot read Step id. errno = %d\n", errno);
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ InitiateExec stepid %s\n", step_id.c_str());
  dprintfx(D_TRANSACTION, "EXEC_START: received START_FRGN_EXECUTABLE from schedd for job %s.\n",
           step_id.c_str());
  // A refused sender yields null just as an unknown step does, so both get -1 and the same log
  // line. A step found here carries a reference, which the unref after the answer gives back.
  StartdStep* step = senderIsDaemon("InitiateExec") ? Startd::theStartd->Starters.getEntry(step_id) : nullptr;
  if (step) {
    ack = 1;
    // The step lock covers the queueing only and is released before the answer goes out, so a slow
    // peer cannot hold it.
    StepLockGuard stepHold(*step, fn);
    step->enQueue(new InitiateExecOutboundTransaction(step));
    stepHold.release();
  } else {
    dprintfx(D_ALWAYS, "EXEC_START: Unable to locate job data for step %s. Can't contact starter.\n",
             step_id.c_str());
    ack = -1;
  }
  if (!(status = send_ack(ack))) dprintfx(D_ALWAYS, "EXEC_START: Can't send ack. errno = %d\n", errno);
  if (step) step->unref(fn);
}
