/*
 * Takes in another starter's report in two stages. commandFilter judges the sender by its
 * connection and its machine, using no field of the report; do_command reads the three fields and
 * passes them to the job manager in one call, so the manager sees a whole report or none.
 */
#include "SendTaskStatusInboundTransaction.h"

#include <cerrno>

#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "JobMgr.h"
#include "Starter.h"
#include "util/Debug.h"

// Answers 0 to accept and 1 to refuse. Without a job manager, or with an unnamed sending machine,
// there is no host list entry to match, so the report is refused.
int SendTaskStatusInboundTransaction::commandFilter() {
  Starter* st = Starter::theStarter;
  const PeerIdentity* p = peerIdentity();
  if (!st || !st->peerIsDaemon(p)) {
    dprintfx(D_ALWAYS, "%s Refusing a task status from uid %lld: only the step's starters send it.\n",
             Starter::step_id, p ? static_cast<long long>(p->uid) : -1LL);
    return 1;
  }
  const char* from = machine ? machine->name() : "";
  JobMgr* m = st->job_mgr;
  if (m && *from) {
    for (int i = 0; i < m->host_list.size(); ++i)
      if (Machine::nameCompare(m->host_list[i].c_str(), from) == 0) return 0;
  }
  dprintfx(D_ALWAYS, "%s Refusing a task status from %s: it is not a machine of the step.\n", Starter::step_id,
           *from ? from : "an unknown machine");
  return 1;
}

void SendTaskStatusInboundTransaction::do_command() {
  Starter* st = Starter::theStarter;
  dprintfx(D_TRANSACTION, "%s Received MPICH SEND TASK STATUS command.\n", Starter::step_id);
  stream->decode();
  int task_id = 0, exit_code = 0, limit_exceeded = 0;
  if (!stream->route(task_id)) {
    dprintfx(D_ALWAYS, "%s Cannot receive Task Id, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ SendTaskStatusCmd stepid %s\n", st ? st->step_id_arg.c_str() : "");
  if (!stream->route(exit_code)) {
    dprintfx(D_ALWAYS, "%s Cannot receive Task Exit code, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return;
  }
  if (!stream->route(limit_exceeded) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "%s Cannot receive Task Limit Exceeded, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return;
  }
  JobMgr* m = st ? st->job_mgr : nullptr;
  if (!m) {
    dprintfx(D_ALWAYS, "%s No job manager: the status of task %d is ignored.\n", Starter::step_id, task_id);
    return;
  }
  // The sender's name comes from the connection's machine, as in the filter, and is empty when
  // there is none.
  string from = machine ? string(machine->name()) : string();
  m->processTaskStatus(static_cast<unsigned>(task_id), static_cast<unsigned>(exit_code), from, limit_exceeded);
}
