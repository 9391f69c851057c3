#include "RmdEventInboundTransaction.h"

#include <malloc.h>

#include "api/common/AddJobRmEvent.h"
#include "api/common/AllJobsRmEvent.h"
#include "api/common/DeleteJobRmEvent.h"
#include "api/common/JobIdChangedRmEvent.h"
#include "api/common/JobStateChangeRmEvent.h"
#include "api/common/UpdateStepRmEvent.h"
#include "ResMgrDaemon.h"

namespace {
// A resource-manager job id is "<job id>@<host>": the table knows the part
// before the last '@'.
string cut_at_last_at(const string& id) {
  std::string s(id.c_str());
  size_t at = s.rfind('@');
  if (at != std::string::npos) s.resize(at);
  return string(s.c_str());
}

void drop(Context* c) {
  c->get_ref(__PRETTY_FUNCTION__);
  c->rel_ref(__PRETTY_FUNCTION__);
}
}  // namespace

void RmdEventInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "Receiving RM API event\n");
  stream->decode();
  int type = 0;
  if (!stream->route(type)) {
    dprintfx(D_ALWAYS, "%s: unable to receive event type\n", fn);
    status = 0;
    return;
  }
  Context* c = Context::allocate_context(type);
  auto* event = dynamic_cast<RmEvent*>(c);
  if (!event) {
    if (c) drop(c);
    dprintfx(D_ALWAYS, "%s: unable to receive event data\n", fn);
    status = 0;
    return;
  }
  event->get_ref(fn);
  int read = event->routeFastPath(*stream);
  if (!read || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "%s: unable to receive event data\n", fn);
    dprintfx(D_FULLDEBUG, "%s: the %s %s.\n", fn, event->eventName(),
             read ? "was followed by more than its record" : "could not be decoded");
    event->rel_ref(fn);
    status = 0;
    return;
  }
  if (send_ack(0) <= 0) {
    dprintfx(D_ALWAYS, "%s: unable to send the ack for the resource manager event data\n", fn);
    event->rel_ref(fn);
    status = 0;
    return;
  }
  apply(event);
  dprintfx(D_FULLDEBUG, "%s: received event %s\n", fn, event->eventName());
  bool whole_table = event->eventType() == CVR_ALL_JOBS_EVENT;
  event->rel_ref(fn);
  // The whole table came in one event: the jobs it replaced and the event
  // itself are freed by now, spread over the heaps of the threads that
  // decoded them. Hand that memory back, so that each restart of a
  // scheduling daemon does not leave a table's worth of it stranded.
  if (whole_table) malloc_trim(0);
}

void RmdEventInboundTransaction::apply(RmEvent* event) {
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!d || !event) return;
  switch (event->eventType()) {
    case CVR_JOB_ADD_EVENT:
      if (auto* j = dynamic_cast<Job*>(static_cast<AddJobRmEvent*>(event)->job())) d->addJob(j);
      break;
    case CVR_JOB_DELETE_EVENT: {
      string id = cut_at_last_at(static_cast<DeleteJobRmEvent*>(event)->jobId());
      d->deleteJob(id);
      break;
    }
    case CVR_JOB_STEP_STATE_CHANGE_EVENT:
      d->changeStepState(*static_cast<JobStateChangeRmEvent*>(event));
      break;
    case CVR_ALL_JOBS_EVENT: {
      auto* all = static_cast<AllJobsRmEvent*>(event);
      for (int i = 0; i < all->count(); ++i)
        if (auto* j = dynamic_cast<Job*>(all->job(i))) d->updateJob(j);
      break;
    }
    case CVR_JOB_STEP_UPDATE_EVENT:
      if (auto* s = dynamic_cast<Step*>(static_cast<UpdateStepRmEvent*>(event)->step())) d->updateStep(s);
      break;
    case CVR_JOB_ID_CHANGE_EVENT: {
      auto* e = static_cast<JobIdChangedRmEvent*>(event);
      string id = cut_at_last_at(e->oldJobId);
      d->changeJobMgr(id, e->newJobMgr);
      break;
    }
    default:
      break;
  }
}
