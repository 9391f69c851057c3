#include "UserTasksTerminatedOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "Starter.h"
#include "util/Debug.h"

UserTasksTerminatedOutboundTransaction::UserTasksTerminatedOutboundTransaction(const string& sid)
    : StarterOutboundTransaction(UserTasksTerminatedTx), step_id(sid) {}

void UserTasksTerminatedOutboundTransaction::do_command() {
  dprintfx(D_FULLDEBUG, "%s Sending UserTasksTerminatedTx to startd.\n", Starter::step_id);
  stream->encode();
  int ack = -1;
  status = stream->route(step_id) && stream->endofrecord(1) && receive_ack(ack);
}
