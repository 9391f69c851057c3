/*
 * Acknowledges a readable step id with 1, then passes the connection on; the ack must precede
 * pass, which gives the connection away.
 */
#include "PassOpenSocketCommand.h"

#include "fwork/AllCommands.h"
#include "util/Debug.h"

void PassOpenSocketCommand::do_command() {
  if (!readStepId()) return;
  dprintfx(D_TRANSACTION, "PASS_SOCKET: received PASS_OPEN_SOCKET for job step %s.\n", step_id.c_str());
  stream->encode();
  send_ack(1);
  pass(PassOpenSocketCmd);
}
