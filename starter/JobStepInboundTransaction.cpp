#include "JobStepInboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "job/Job.h"
#include "job/Step.h"
#include "Starter.h"
#include "StarterStep.h"
#include "util/Debug.h"

void JobStepInboundTransaction::do_command() {
  Starter* st = Starter::theStarter;
  dprintfx(D_TRANSACTION, "%s Received JOB STEP command.\n", Starter::step_id);
  stream->decode();
  stream->routeFlag(make_route_flag(CV_XactStartd, CV_XactStarter, JobStepCmd));
  int level = -1;
  Element* e = nullptr;
  bool ok = stream->route(level) && Element::route_decode(*stream, e) && stream->skiprecord();
  Job* j = ok ? dynamic_cast<Job*>(e) : nullptr;
  if (!j) {
    dprintfx(D_ALWAYS, "%s Could not receive job step from Startd.\n", Starter::step_id);
    if (e) release_element(e);
    if (st) st->cmd_status = Starter::RC_FAIL;
    status = 0;
    return;
  }
  j->get_ref(__PRETTY_FUNCTION__);
  release_element(e);
  dprintfx(D_COMMAND_TRACE, "@@@ JobStepCmd jobid %s\n", j->id().c_str());
  // Until a job manager exists the assigned job is the one being run.
  Job* running = st ? st->job : nullptr;
  if (running && running->id() != j->id()) {
    dprintfx(D_ALWAYS, "%s Received job step %s from Startd while processing another job step %s.\n",
             Starter::step_id, j->id().c_str(), running->id().c_str());
    j->rel_ref(__PRETTY_FUNCTION__);
    // No answer: the connection ends, so the sender learns of the refusal
    // at once instead of waiting for an acknowledgement.
    status = 0;
    return;
  }
  if (!send_ack(1)) {
    dprintfx(D_ALWAYS, "Job -.-.- could not send ack to Startd.\n");
    j->rel_ref(__PRETTY_FUNCTION__);
    status = 0;
    return;
  }
  Job::cursor_t c = nullptr;
  Step* s = j->getFirstJobStep(c);
  if (auto* ss = dynamic_cast<StarterStep*>(s)) ss->hierarchical_level = level;
  if (st && s) st->hierarchical_level = level;
  if (st && !running) {
    st->assignJob(j);  // takes over the reference
    return;
  }
  j->rel_ref(__PRETTY_FUNCTION__);
}
