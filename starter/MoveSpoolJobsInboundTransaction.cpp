/*
 * Reads one host name from the stream, hands it first to the running job and then to the status
 * file, and acknowledges last.
 */
#include "MoveSpoolJobsInboundTransaction.h"

#include "job/Job.h"
#include "JobMgr.h"
#include "Starter.h"
#include "StatusMgr.h"
#include "util/Debug.h"

void MoveSpoolJobsInboundTransaction::do_command() {
  Starter* st = Starter::theStarter;
  const char* id = Starter::step_id;
  dprintfx(D_COMMAND_TRACE, "@@@ MoveSpoolJobsCmd stepid %s\n", st ? st->step_id_arg.c_str() : "");
  stream->decode();
  string host;
  // Nothing is changed or acknowledged unless both the host and the end of its record were read.
  if (!stream->route(host) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s Could not receive the schedd host.\n", id);
    status = 0;
    return;
  }
  dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS) Step %s receiving request for move spool schedd host %s update.\n",
           id, host.c_str());
  JobMgr* m = st ? st->job_mgr : nullptr;
  Job* j = m ? m->job() : nullptr;
  if (!j) {
    dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s Could not obtain job object for step %s.\n", id, id);
  } else {
    // Set before the file is written, so a failed save still leaves the job with the new host,
    // which sends such as MpichMgr::sendToSchedd look up each time.
    j->scheddHost(host);
    if (!m->statusMgr())
      dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s Could not obtain status manager for step %s.\n", id, id);
    else if (m->statusMgr()->saveScheddHost(&host) != 0)
      dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s Error updating status file with new schedd host.\n", id);
  }
  // Reached without a job or after a failed save too: those are only logged, and the answer is
  // still 1.
  if (!send_ack(1)) {
    dprintfx(D_ALWAYS, "%s: %s could not send acknowledgement.\n", __PRETTY_FUNCTION__, id);
    status = 0;
  }
}
