/*
 * Reads three strings from the sender, has answerFor turn them into one code, and sends that code
 * as the acknowledgement. answerFor tests the old host, the new host and then the job, and the
 * first test that fails decides. It only looks things up, and gives back each reference it
 * obtains.
 */
#include "MoveSpoolJobsInboundTransaction.h"

#include "job/Job.h"
#include "ResMgrDaemon.h"
#include "sdo/CvStream.h"

namespace {
// -1: no such machine; else whether its scheduling daemon is fenced.
int fenced(const string& host) {
  Machine* m = Machine::find_machine(host.c_str(), 1);
  if (!m) return -1;
  auto* cm = dynamic_cast<CvMachine*>(m);
  // A registry entry that is not a CvMachine also counts as unknown.
  int f = cm ? (cm->get_schedd_fenced() ? 1 : 0) : -1;
  m->rel_ref(__PRETTY_FUNCTION__);
  return f;
}
}  // namespace

int MoveSpoolJobsInboundTransaction::answerFor(const string& job_id, const string& orig_schedd_host,
                                              const string& schedd_host) {
  const char* fn = __PRETTY_FUNCTION__;
  // Only a known, unfenced old host stops here. An unknown one gives -1 and passes on, so with an
  // unknown old host and a fenced new host the answer is 5.
  if (fenced(orig_schedd_host) == 0) {
    dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Schedd %s is not currently fenced.\n", fn, orig_schedd_host.c_str());
    return 4;
  }
  int f = fenced(schedd_host);
  if (f < 0) {
    dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS): Couldn't find machine object for %s, sending ack = 3.\n",
             schedd_host.c_str());
    return 3;
  }
  if (f > 0) {
    dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS) %s: Schedd %s is currently fenced.\n", fn, schedd_host.c_str());
    return 5;
  }
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  // Only the job's presence matters, so its reference is returned at once. Without a daemon object
  // the answer is 2, as for a missing job.
  Job* j = d ? d->jobpath.find(job_id) : nullptr;
  if (j) {
    j->rel_ref(fn);
    return 1;
  }
  dprintfx(D_ALWAYS, "(MOVE_SPOOL_JOBS): Couldn't find job %s. Sending ack = 2.\n", job_id.c_str());
  return 2;
}

void MoveSpoolJobsInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_ALWAYS, "MOVE_SPOOL: Receiving movespool from schedd on %s.\n", machine ? machine->name() : "?");
  stream->decode();
  string job_id, orig_schedd_host, schedd_host;
  if (!stream->route(job_id)) {
    dprintfx(D_ALWAYS, "%s: Error receiving job_id. \n", fn);
    status = 0;
    return;
  }
  if (!stream->route(orig_schedd_host)) {
    dprintfx(D_ALWAYS, "%s: Error receiving orig_schedd_host. \n", fn);
    status = 0;
    return;
  }
  // The record is finished only once the third string has been read; if either step fails, no
  // acknowledgement is sent.
  if (!stream->route(schedd_host) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "%s: Error receiving schedd_host. \n", fn);
    status = 0;
    return;
  }
  status = send_ack(answerFor(job_id, orig_schedd_host, schedd_host)) > 0;
}
