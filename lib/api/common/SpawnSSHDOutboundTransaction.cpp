/*
 * Sends the step id, waits for one integer and stores it for the caller, with reInit limiting how
 * often a failed exchange is repeated.
 */
#include "api/common/SpawnSSHDOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "util/Debug.h"

SpawnSSHDOutboundTransaction::SpawnSSHDOutboundTransaction(const string& step_id, int* result)
    : OutboundTransAction(SpawnSSHDCmd, SockStream), step_id_(step_id), result_(result) {
  sender = CV_XactCommand;
  receiver = CV_XactStartd;
}

void SpawnSSHDOutboundTransaction::do_command() {
  // Routing a copy leaves step_id_ as it was for the next try.
  string sid = step_id_;
  status = stream->route(sid) && stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: cannot send the sshd request of step %s.\n", dprintf_command(), step_id_.c_str());
    return;
  }
  int answer = 0;
  status = receive_ack(answer);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: no answer to the sshd request of step %s.\n", dprintf_command(),
             step_id_.c_str());
    return;
  }
  if (result_) *result_ = answer;
}

int SpawnSSHDOutboundTransaction::reInit(int) {
  // The count rises before the test: with a limit of 5, the first four failures answer RETRY and
  // the fifth REMOVE.
  if (++retry_count < retry_max) return RETRY;
  return REMOVE;
}
