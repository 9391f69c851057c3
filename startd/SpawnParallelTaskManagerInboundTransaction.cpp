#include "SpawnParallelTaskManagerInboundTransaction.h"

#include "fwork/AllCommands.h"
#include "util/Debug.h"

void SpawnParallelTaskManagerInboundTransaction::do_command() {
  if (!readStepId()) return;
  dprintfx(D_TRANSACTION, "PASS_SOCKET: received SPAWN_PARALLEL_TASKMANAGER for job step %s.\n", step_id.c_str());
  pass(SpawnParallelTaskManagerCmd);
}
