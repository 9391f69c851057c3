/*
 * Sends the step's starter one record holding the reason text and reads an int back; once the
 * tries are used up, reInit has the daemon reject the step itself with the same text.
 */
#include "RejectJobOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"

RejectJobOutboundTransaction::RejectJobOutboundTransaction(StartdStep* s, const string& errmsg)
    : StartdOutboundTransaction(RejectJobCmd, SockStream, s), _errmsg(errmsg) {}

void RejectJobOutboundTransaction::do_command() {
  stream->encode();
  string text = _errmsg;
  if (!stream->route(text) || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "RejectJobCmd: Cannot send error message to starter\n");
    status = 0;
    return;
  }
  int answer = 0;
  status = receive_ack(answer);
}

int RejectJobOutboundTransaction::reInit(int) {
  if (Startd::theStartd && Startd::theStartd->shutting_down) return DEQUEUE;
  ++retry_count;
  dprintfx(D_TRANSACTION, "RejectJobOutboundTransaction::reInit() (retry_count=%i)\n", retry_count);
  // With retry_max 3, failures one to three answer RETRY; the fourth, at count 4, falls through to
  // the local rejection.
  if (retry_count <= retry_max) return RETRY;
  step->rejectByDaemon(_errmsg);
  return DEQUEUE;
}
