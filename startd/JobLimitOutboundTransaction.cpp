/*
 * Sends one limit to a step's starter, type first and then the limit itself. A failed write sets
 * status to 0, and reInit leaves the decision on another try to the shared retry policy.
 */
#include "JobLimitOutboundTransaction.h"

#include <cerrno>

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

JobLimitOutboundTransaction::JobLimitOutboundTransaction(StartdStep* s, int type, const CvLimit& l)
    : StartdOutboundTransaction(JobLimitCmd, SockStream, s), limit(l.resourceType()), limit_type(type) {
  // Resource type, hard and soft values are copied, so the order does not depend on the caller's
  // CvLimit afterwards.
  limit.hard(l.hard());
  limit.soft(l.soft());
}

void JobLimitOutboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  stream->encode();
  if (!stream->route(limit_type)) {
    dprintfx(D_ALWAYS, "%s: Could not send limit type to Starter, errno=%d.\n", fn, errno);
    status = 0;
    return;
  }
  Element* e = &limit;
  if (!stream->route(e) || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "%s: Could not send limit to Starter, errno=%d.\n", fn, errno);
    status = 0;
  }
}

int JobLimitOutboundTransaction::reInit(int) { return startd_retry_count_policy(retry_count, retry_max, "JobLimit"); }
