/*
 * Sends one status report to the execution daemon: step id, status record, end of record, then a
 * wait for the answer. A failure at any step sets status to 0, which marks the try as failed; a
 * later try runs do_command from the beginning.
 */
#include "StarterStatusOutboundTransaction.h"

#include <cerrno>

#include "fwork/AllCommands.h"
#include "net/LocalHost.h"
#include "job/Status.h"
#include "job/Step.h"
#include "JobMgr.h"
#include "Starter.h"
#include "StatusMgr.h"
#include "util/Debug.h"

StarterStatusOutboundTransaction::StarterStatusOutboundTransaction(JobMgr* mgr, Step* s)
    : StarterOutboundTransaction(JobStatusCmd), job_mgr(mgr), step(s) {}

Status* StarterStatusOutboundTransaction::localStatus() {
  // The job manager's status manager is asked first, because its statusRec() can enter this
  // machine in a step that lists none; the step's own lookup is the fallback.
  if (job_mgr && job_mgr->statusMgr()) return job_mgr->statusMgr()->statusRec();
  return step ? step->machineStatus(local_host_name().c_str()) : nullptr;
}

void StarterStatusOutboundTransaction::do_command() {
  const char* prefix = Starter::step_id ? Starter::step_id : "";
  // A missing step is sent as an empty id rather than ending the call here.
  string id = step ? step->id() : string();
  stream->encode();
  if (!stream->route(id)) {
    dprintfx(D_ALWAYS, "%s Could not send step id to Startd, errno=%d.\n", prefix, errno);
    status = 0;
    return;
  }
  // The record is fetched at sending time, so a report that waited in the queue carries the state
  // of that moment, not the one in which it was queued.
  Status* st = localStatus();
  if (!st || !st->routeFastPath(*stream)) {
    dprintfx(D_ALWAYS, "%s: Cannot send status object for step(%s).\n",
             "virtual void StarterStatusOutboundTransaction::do_command()", id.c_str());
    status = 0;
    return;
  }
  if (!stream->endofrecord(1)) {
    const char* program = job_mgr && job_mgr->comp_name ? job_mgr->comp_name : dprintf_command();
    dprintfx(D_ALWAYS | D_CATALOG, 29, 55, "%1$s: 2539-425 Cannot send end of record for step %2$s.\n",
             program, id.c_str());
    status = 0;
    return;
  }
  // Without the daemon's answer the report may not have been taken: it
  // counts as not delivered, so the queue tries again.
  if (!receive_ack(ack)) status = 0;
}
