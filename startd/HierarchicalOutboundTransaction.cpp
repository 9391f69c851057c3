#include "startd/HierarchicalOutboundTransaction.h"

#include "job/Job.h"
#include "job/Status.h"
#include "sdo/CvStream.h"
#include "startd/StartdStep.h"
#include "thread/Thread.h"
#include "util/Debug.h"

HierarchicalOutboundTransaction::HierarchicalOutboundTransaction(int code, StartdStep* step, int count,
                                                                 int max)
    : OutboundTransAction(code, SockStream),
      retry_count(count),
      retry_max(max),
      step_id(step->id()),
      ss(step),
      dispatch_time(step->dispatchTime()) {
  sender = CV_XactStartd;
  receiver = CV_XactSchedd;
  if (step->job()) schedd_node = step->job()->scheddHost();
  ss->ref("HierarchicalOutboundTransaction");
}

HierarchicalOutboundTransaction::~HierarchicalOutboundTransaction() {
  if (status_copy) status_copy->rel_ref("HierarchicalOutboundTransaction");
  ss->unref("HierarchicalOutboundTransaction");
}

void HierarchicalOutboundTransaction::set_thread_control() {
  Thread::loseControl();
}

int HierarchicalOutboundTransaction::txStepId() {
  string sid = step_id;
  status = stream->route(sid);
  if (!status) dprintfx(D_ALWAYS, "%s: Error sending step id(%s)\n", msg_prefix, step_id.c_str());
  return status;
}

int HierarchicalOutboundTransaction::txDispatchTime() {
  if (stream->direction() == XDR_FREE) return status = 1;
  int when = i64toi32(static_cast<int64_t>(dispatch_time));
  status = stream->route(when);
  if (status && stream->decoding()) dispatch_time = when;
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error sending dispatch time for step(%s)\n", msg_prefix, step_id.c_str());
  return status;
}

int HierarchicalOutboundTransaction::txStatus() {
  if (!status_copy) {
    status = 0;
  } else if (remoteVersion() < 220) {
    Element* e = status_copy;
    status = stream->route(e);
  } else {
    status = status_copy->routeFastPath(*stream);
  }
  if (!status) dprintfx(D_ALWAYS, "%s: Error sending status for step(%s).\n", msg_prefix, step_id.c_str());
  return status;
}

int HierarchicalOutboundTransaction::txCumulativeUsages() {
  const char* fn = __PRETTY_FUNCTION__;
  ss->usageLock(false, fn);
  status = ss->step_usage_cumulative.routeFastPath(*stream);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: Error sending cumulative step usage for step (%s)\n", msg_prefix,
             step_id.c_str());
  } else {
    status = ss->starter_usage_cumulative.routeFastPath(*stream);
    if (!status)
      dprintfx(D_ALWAYS, "%s: Error sending cumulative starter usage for step(%s)\n", msg_prefix,
               step_id.c_str());
  }
  ss->usageUnLock(fn);
  return status;
}

int HierarchicalOutboundTransaction::txEndOfRecord() {
  status = stream->endofrecord(1);
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error sending endofrecord for step (%s)\n", msg_prefix, step_id.c_str());
  return status;
}

int HierarchicalOutboundTransaction::rxAck() {
  stream->decode();
  status = stream->route(ack) && stream->skiprecord();
  if (!status) dprintfx(D_ALWAYS, "%s: Error receiving ack for step(%s)\n", msg_prefix, step_id.c_str());
  return status;
}
