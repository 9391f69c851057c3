/*
 * Sends a step's state change to the central manager as one record and waits for the
 * acknowledgement. do_command holds the common sequence; subclasses add their field through
 * routeMore and their log name through prefix. The values are copied at construction, so the step
 * may change or go while the notice is queued, and each retry sends the same data. The first
 * failure ends the try and leaves status zero.
 */
#include "JobStatusOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "util/TimeText.h"

JobStatusOutboundTransaction::JobStatusOutboundTransaction(ScheddStep* ss, int command)
    : OutboundTransAction(command, SockStream) {
  sender = CV_XactSchedd;
  receiver = CV_XactCM;
  if (ss) {
    sid = ss->ssid;
    // A ScheddStep may have no step behind it; the dispatch time and hold_and_vacate then stay 0.
    if (ss->step) {
      dispatch_time = ss->step->dispatchTime();
      hold_and_vacate = ss->step->hold_and_vacate ? 1 : 0;
    }
  }
  dprintfx(D_TRANSACTION,
           "JobStatusOutboundTransAction instantiated with ScheddStep object, step id = %s, dispatched at %s.\n",
           sid.c_str(), time_text(dispatch_time).c_str());
}

// For a caller that has only the id: the dispatch time goes out as 0.
JobStatusOutboundTransaction::JobStatusOutboundTransaction(const string& step_id, int command)
    : OutboundTransAction(command, SockStream), sid(step_id) {
  sender = CV_XactSchedd;
  receiver = CV_XactCM;
  dprintfx(D_TRANSACTION, "JobStatusOutboundTransAction instantiated with STRING step id = %s.\n", sid.c_str());
}

void JobStatusOutboundTransaction::do_command() {
  const char* p = prefix();
  string when_text = time_text(dispatch_time);
  dprintfx(D_TRANSACTION, "%s: Sending status update for step %s, dispatched at %s, to central manager.\n", p,
           sid.c_str(), when_text.c_str());
  status = stream->route(sid);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: Cannot send step id %s to central manager. Will retry.\n", p, sid.c_str());
    return;
  }
  long when = static_cast<long>(dispatch_time);
  status = stream->route32(when);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: Cannot send dispatch time, %s, for step id %s to central manager. Will retry.\n", p,
             when_text.c_str(), sid.c_str());
    return;
  }
  // The subclass's field comes after the dispatch time and before hold_and_vacate. The receiver
  // reads by position, so this order must not change.
  status = routeMore();
  // Returns without a log line because routeMore has already written one.
  if (!status) return;
  // A peer of an older version does not expect this field. When it is left out, status is still
  // the nonzero result of routeMore, so the check below passes.
  if (number == JobVacatedCmd && remoteVersion() >= CV_VERSION_HOLD_AND_VACATE)
    status = stream->route(hold_and_vacate);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: Cannot send step id %s to central manager. Will retry.\n", p, sid.c_str());
    return;
  }
  status = stream->endofrecord(1);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: Cannot send endofrecord for step %s to central manager. Will retry.\n", p, sid.c_str());
    return;
  }
  int ack = -1;
  // Only the arrival of an acknowledgement counts; its value is not examined, so even a negative
  // one completes the notice.
  status = receive_ack(ack);
  if (!status)
    dprintfx(D_ALWAYS, "%s: Cannot receive acknowledgement for step %s from central manager. Will retry.\n", p,
             sid.c_str());
}

// Returning 0 makes do_command give up this try before the record is ended.
int CMCompletionOutboundTransaction::routeMore() {
  if (stream->route(completion_code)) return 1;
  dprintfx(D_ALWAYS, "CMCompletionOutTx: Cannot send completion, %d, for step id %s to central manager. Will retry.\n",
           completion_code, sid.c_str());
  return 0;
}

int CMRejectOutboundTransaction::routeMore() {
  if (stream->route(machine)) return 1;
  dprintfx(D_ALWAYS, "CMRejectOutTx: Cannot send reject machine, %s, for step id %s to central manager. Will retry.\n",
           machine.c_str(), sid.c_str());
  return 0;
}
