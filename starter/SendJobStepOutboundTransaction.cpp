/*
 * Fetches a job from a daemon and decodes it into the caller's Job object. The step id and pid go
 * out, an acknowledgement tells whether the request is granted, the job comes in, and a final 1
 * confirms it. Failures up to that acknowledgement set status to 0; later ones are reported
 * through the starter's cmd_status.
 */
#include "SendJobStepOutboundTransaction.h"

#include <unistd.h>

#include <cerrno>

#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "Starter.h"
#include "StarterStep.h"
#include "util/Debug.h"

SendJobStepOutboundTransaction::SendJobStepOutboundTransaction(Job* j, string* id)
    : StarterOutboundTransaction(SendJobStepCmd), job(j), step_id(id) {}

void SendJobStepOutboundTransaction::do_command() {
  const char* prefix = Starter::step_id;
  string id = step_id ? *step_id : string();
  int pid = static_cast<int>(getpid());
  stream->encode();
  if (!(stream->route(id) && stream->route(pid) && stream->endofrecord(1))) {
    dprintfx(D_ALWAYS, "%s GetStep failed, could not send job step id, errno=%d.\n", prefix, errno);
    status = 0;
    return;
  }
  int ack = 0;
  if (!receive_ack(ack)) {
    dprintfx(D_ALWAYS, "%s Could not receive ack of step id from the Startd, errno=%d.\n", prefix, errno);
    status = 0;
    return;
  }
  // An acknowledgement of 0 is a refusal, not a broken connection, so status stays as it is.
  if (ack == 0) {
    dprintfx(D_ALWAYS, "%s Request for job step from Startd failed.\n", prefix);
    if (Starter::theStarter) Starter::theStarter->cmd_status = Starter::RC_FAIL;
    return;
  }
  dprintfx(D_ALWAYS, "%s Sending request for job step, %s.\n", prefix, id.c_str());
  stream->decode();
  stream->routeFlag(make_route_flag(receiver, CV_XactStarter, SendJobStepCmd));
  bool ok = true;
  // The level stands in front of the job; reading it from another receiver would take the start of
  // the job for it.
  if (receiver == CV_XactStartd) ok = stream->route(level);
  Element* e = job;
  // The comparison with job demands that decoding filled the caller's object rather than replacing
  // it.
  ok = ok && job && stream->route(e) && e == job && stream->skiprecord();
  if (!ok) {
    // A half-decoded job is never handed on: the caller sees RC_FAIL.
    dprintfx(D_ALWAYS, "%s Could not receive job step from Startd.\n", prefix);
    if (Starter::theStarter) Starter::theStarter->cmd_status = Starter::RC_FAIL;
    return;
  }
  // Only the execution daemon knows the node's level: the scheduling
  // daemon's full job leaves the starter's own as it was.
  if (receiver == CV_XactStartd) {
    Job::cursor_t c = nullptr;
    if (auto* s = dynamic_cast<StarterStep*>(job->getFirstJobStep(c))) s->hierarchical_level = level;
    if (Starter::theStarter) Starter::theStarter->hierarchical_level = level;
  }
  stream->encode();
  int one = 1;
  // The fetch counts as successful only once this confirmation is out, even though the job is
  // already decoded.
  if (!(stream->route(one) && stream->endofrecord(1))) {
    dprintfx(D_ALWAYS, "Job -.-.- could not send ack to Startd.\n");
    if (Starter::theStarter) Starter::theStarter->cmd_status = Starter::RC_FAIL;
  }
}
