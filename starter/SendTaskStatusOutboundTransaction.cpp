/*
 * Sends one task's end to the master task's starter and decides after a failure whether another
 * try is worthwhile. The constructor fixes the receiver and the retry limit, do_command writes the
 * record on each try, and reInit counts the failures.
 */
#include "SendTaskStatusOutboundTransaction.h"

#include <cerrno>

#include "fwork/AllCommands.h"
#include "net/MachineQueue.h"
#include "Starter.h"
#include "util/Debug.h"

SendTaskStatusOutboundTransaction::SendTaskStatusOutboundTransaction(int id, int exit_code, int limit)
    : StarterOutboundTransaction(SendTaskStatusCmd),
      task_id(id),
      task_exit_code(exit_code),
      limit_exceeded(limit) {
  receiver = CV_XactStarter;
  retry_max = 2;
}

void SendTaskStatusOutboundTransaction::do_command() {
  const char* prefix = Starter::step_id ? Starter::step_id : "";
  dprintfx(D_FULLDEBUG, "%s Sending SendTaskStatusCmd to master Starter.\n", prefix);
  stream->encode();
  // route takes a variable it can also write to when decoding, so it gets copies and the members
  // stay unchanged for a further try.
  int id = task_id;
  if (!stream->route(id)) {
    dprintfx(D_ALWAYS, "%s Could not send Task id to Starter, errno=%d.\n", prefix, errno);
    status = 0;
    return;
  }
  int code = task_exit_code, limit = limit_exceeded;
  if (!stream->route(code) || !stream->route(limit) || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "%s Could not send task Exit Status  to Master Starter, errno=%d.\n", prefix, errno);
    status = 0;
  }
}

int SendTaskStatusOutboundTransaction::reInit(int) {
  const char* prefix = Starter::step_id ? Starter::step_id : "";
  // With retry_max 2, failures 1 and 2 answer RETRY and the third gives up. Wait status 256 (exit
  // code 1) has a zero low byte and is dropped at once; 9 (ended by signal 9) is retried.
  retry_count += 1;
  dprintfx(D_ALWAYS, "%s Task Status Outbound transaction failed, retry_count=%d.\n", prefix, retry_count);
  // A task that exited on its own is not worth the step: only a signalled
  // end, which ends the step, is pressed on.
  if ((task_exit_code & 0xff) == 0) return DEQUEUE;
  if (retry_count <= retry_max) return RETRY;
  string where = queue ? queue->identify() : string("path ?");
  dprintfx(D_ALWAYS, "%s Failed to transmit Task Status outbound transaction to %s.\n", prefix,
           where.c_str());
  gave_up = true;
  return DEQUEUE;
}
