/*
 * Sends the step's job to a query client. The request object is read only to get past it, then the
 * job is chosen, and the route flag, the job and an end marker are written before the record is
 * closed. A failed read or send sets status to 0.
 */
#include "QueryJobInboundTransaction.h"

#include <cerrno>

#include "api/common/QueryParms.h"
#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "net/CvRouteDaemon.h"
#include "sdo/Context.h"
#include "sdo/Element.h"
#include "JobMgr.h"
#include "Starter.h"
#include "util/Debug.h"

void QueryJobInboundTransaction::do_command() {
  Starter* st = Starter::theStarter;
  dprintfx(D_TRANSACTION, "%s Received QUERY JOB command.\n", Starter::step_id);
  dprintfx(D_COMMAND_TRACE, "@@@ QueryJob stepid %s\n", st ? st->step_id_arg.c_str() : "");
  auto* parms = new QueryParms(CMD_FROM_USER);
  // This reference keeps parms alive while route works on it, since route takes the pointer by
  // reference and may leave another object in e. Such an object is released separately below, and
  // the request counts as unreadable.
  parms->get_ref(__PRETTY_FUNCTION__);
  stream->decode();
  Element* e = parms;
  bool got = stream->route(e) && e == parms && stream->skiprecord();
  if (e != parms && e) release_element(e);
  parms->rel_ref(__PRETTY_FUNCTION__);
  if (!got) {
    dprintfx(D_ALWAYS, "%s Cannot receive query parms, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return;
  }
  Job* job = nullptr;
  if (st && st->job_mgr && st->job_mgr->full_job) job = st->job_mgr->full_job;
  else if (st) job = st->job;
  Job::cursor_t c = nullptr;
  // The first step serves the trace line only; a job without steps is still sent.
  Step* s = job ? job->getFirstJobStep(c) : nullptr;
  if (s && st)
    dprintfx(D_PARALLEL, "PXR: %s: step=%x(%s) step->number_of_networks=%d received from Starter\n",
             __PRETTY_FUNCTION__, static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)), s->id().c_str(),
             st->number_of_networks);
  stream->encode();
  stream->routeFlag(make_route_flag(CV_XactStarter, CV_XactCommand, QueryJobsCmd));
  Element* out = job;
  if (!job || !stream->route(out)) {
    dprintfx(D_ALWAYS, "%s Cannot send job to client, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return;
  }
  Element* end = Element::allocate_int(9);
  bool ended = end && stream->route(end);
  if (end) release_element(end);
  if (!ended || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "%s Cannot send ending integer indicator, errno=%d.\n", Starter::step_id, errno);
    status = 0;
  }
}
