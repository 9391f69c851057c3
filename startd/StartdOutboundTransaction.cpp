/*
 * Keeps a step referenced for as long as an order about it exists, and supplies two policies that
 * answer whether a failed order is tried again or dropped.
 */
#include "StartdOutboundTransaction.h"

#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"

StartdOutboundTransaction::StartdOutboundTransaction(int code, SocketType type, StartdStep* s)
    : OutboundTransAction(code, type), step(s) {
  sender = CV_XactStartd;
  receiver = CV_XactStarter;
  if (step) step->ref(__PRETTY_FUNCTION__);
}

StartdOutboundTransaction::~StartdOutboundTransaction() {
  if (step) step->unref(__PRETTY_FUNCTION__);
}

// With retry_max 2, failures 1 and 2 answer RETRY and the third DEQUEUE.
int startd_retry_count_policy(int& retry_count, int retry_max, const char* what) {
  if (Startd::theStartd && Startd::theStartd->shutting_down) return OutboundTransAction::DEQUEUE;
  ++retry_count;
  dprintfx(D_ALWAYS, "%s outbound transaction failed, retry_count=%d.\n", what, retry_count);
  return retry_count <= retry_max ? OutboundTransAction::RETRY : OutboundTransAction::DEQUEUE;
}

// Starting at 3, three calls answer RETRY; the fourth answers DEQUEUE and leaves -1.
int startd_three_retries_policy(int& retries_left) {
  return retries_left-- > 0 ? OutboundTransAction::RETRY : OutboundTransAction::DEQUEUE;
}
