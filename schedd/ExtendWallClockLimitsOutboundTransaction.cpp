/*
 * Sends one wall-clock extension as a single record, whose field order is the protocol: step id,
 * seconds, hard flag, soft flag. Each result goes into status, and the first failure ends the try,
 * leaving the remaining fields and the end of record unsent. The constructor copies all values,
 * and passes REQUEUE to the base class as the retry policy.
 */
#include "ExtendWallClockLimitsOutboundTransaction.h"

#include <cerrno>

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

ExtendWallClockLimitsOutboundTransaction::ExtendWallClockLimitsOutboundTransaction(
    ScheddStep* step, int index, int64_t sec, int hard, int soft, const string& node)
    : OutboundStepTransAction(JobModifyCmd, SockStream, step, REQUEUE, index),
      inc_sec(sec),
      inc_hard(hard),
      inc_soft(soft),
      primary_node(node) {}

// The stream must already be encoding, as nothing here sets its direction. An extension of 3600
// seconds with hard 1 and soft 0 goes out as the id, 3600, 1, 0 and the record end. Each trace
// line is printed before its value is routed, so it alone does not show that the value was sent.
void ExtendWallClockLimitsOutboundTransaction::do_command() {
  const char* sid = stepId();
  const char* node = primary_node.c_str();
  string id(sid);
  dprintfx(D_TRANSACTION, "EXTEND_WALLCLOCK_LIMIT: Step %s enqueued to Startd on %s.\n", sid, node);
  if (!(status = stream->route(id))) {
    dprintfx(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Step %s cannot send id to %s.  errno = %d.\n", sid, node, errno);
    return;
  }
  dprintfx(D_TRANSACTION, "EXTEND_WALLCLOCK_LIMIT: inc_sec %lld enqueued to Startd on %s.\n",
           static_cast<long long>(inc_sec), node);
  if (!(status = stream->route(inc_sec))) {
    dprintfx(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Step %s cannot send inc_sec to %s.  errno = %d.\n", sid, node,
             errno);
    return;
  }
  dprintfx(D_TRANSACTION, "EXTEND_WALLCLOCK_LIMIT: inc_hard %d enqueued to Startd on %s.\n", inc_hard, node);
  if (!(status = stream->route(inc_hard))) {
    dprintfx(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Step %s cannot send inc_hard to %s.  errno = %d.\n", sid, node,
             errno);
    return;
  }
  dprintfx(D_TRANSACTION, "EXTEND_WALLCLOCK_LIMIT: inc_soft %d enqueued to Startd on %s.\n", inc_soft, node);
  if (!(status = stream->route(inc_soft))) {
    dprintfx(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Step %s cannot send inc_soft to %s.  errno = %d.\n", sid, node,
             errno);
    return;
  }
  if (!(status = stream->endofrecord(1)))
    dprintfx(D_ALWAYS, "EXTEND_WALLCLOCK_LIMIT: Cannot send endofrecord to %s. errno = %d.\n", node, errno);
}
