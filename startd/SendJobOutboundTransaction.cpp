/*
 * Asks a step's starter for its job and puts the step received into the starter table. When the
 * starter cannot be reached, reInit inserts the old record for recovery instead. The destructor
 * posts the caller's semaphore, so a waiter is woken after success and failure alike.
 */
#include "SendJobOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "job/Job.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "Startd.h"
#include "StartdStep.h"
#include "thread/Semaphore.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "StartdLockGuards.h"

SendJobOutboundTransaction::SendJobOutboundTransaction(StartdStep* s, Semaphore& sync)
    : StartdOutboundTransaction(SendJobStepCmd, SockStream, s), synchronize(sync) {}

SendJobOutboundTransaction::~SendJobOutboundTransaction() {
  // The job reference goes before the post, so a waiter wakes with this transaction's hold on the
  // job already dropped.
  job.reset(__PRETTY_FUNCTION__);
  synchronize.v();
}

void SendJobOutboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->encode();
  if (!(status = stream->endofrecord(1))) return;
  stream->decode();
  stream->routeFlag(make_route_flag(CV_XactStarter, CV_XactStartd, SendJobStepCmd));
  Element* e = nullptr;
  if (!(status = Element::route_decode(*stream, e))) {
    if (e) release_element(e);
    dprintfx(D_ALWAYS, "%s: Cannot receive the job of step %s from its starter.\n", fn, step->id().c_str());
    return;
  }
  // The Ref is taken before release_element gives up the decoded object; in the other order the
  // job could be gone. An object that is no Job leaves job null and ends in the mismatch branch
  // below.
  job = Ref<Job>(dynamic_cast<Job*>(e), fn);
  release_element(e);
  int pid = -1;
  // An unreadable pid becomes -1 but does not fail the fetch.
  if (!stream->route(pid)) pid = -1;
  stream->skiprecord();
  Job::cursor_t c = nullptr;
  auto* fetched = job ? dynamic_cast<StartdStep*>(job->getFirstJobStep(c)) : nullptr;
  if (!fetched || fetched->id() != step->id()) {
    // Not the step that was asked for: the record is ended as if the
    // starter could not be reached.
    dprintfx(D_ALWAYS, "%s: The starter of step %s sent back %s.\n", fn, step->id().c_str(),
             fetched ? fetched->id().c_str() : "no step");
    status = 0;
    return;
  }
  fetched->StarterPid = pid;
  StepLockGuard stepHold(*step, fn);
  step->detachFiles();
  stepHold.release();
  dprintfx(D_ALWAYS, "%s: Step %s fetched back from its starter, pid %d.\n", fn, fetched->id().c_str(), pid);
  Startd::theStartd->Starters.insertStep(fetched);
}

int SendJobOutboundTransaction::reInit(int) {
  dprintfx(D_ALWAYS, "%s: The starter of step %s cannot be reached.\n", __PRETTY_FUNCTION__, step->id().c_str());
  Startd::theStartd->Starters.insertReconStep(step);
  return DEQUEUE;
}
