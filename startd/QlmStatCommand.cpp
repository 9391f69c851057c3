/*
 * Reads one QueryParms, picks an answer code from its flag word alone and sends that code back as
 * an int. A failed read or a failed send of the answer sets status to 0 and returns at once.
 */
#include "QlmStatCommand.h"

#include "api/common/QueryParms.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/Debug.h"
#include "util/Ref.h"

void QlmStatCommand::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ QueryQlmStatCmd\n");
  Ref<QueryParms> parms(new QueryParms(CMD_FROM_USER), __PRETTY_FUNCTION__);
  dprintfx(D_FULLDEBUG, "QLM(QlmStatCommand): Processing QlmStatCommand.\n");
  stream->decode();
  Element* e = parms.get();
  if (!Element::route_decode(*stream, e) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "QLM(QlmStatCommand): Failure routing QueryParms.\n");
    status = 0;
    return;
  }
  int answer;
  // This is a bit test, so QUERY_STEPID combined with other flags still gets 3.
  if (parms->Flag & QUERY_STEPID) {
    // No QLM class enforcement is configured on this node.
    answer = 3;
    dprintfx(D_ALWAYS, "QLM(QlmStatCommand): Resources are not enforced for this machine.\n");
  } else {
    answer = 1;
    dprintfx(D_ALWAYS, "QLM(QlmStatCommand): The query flag specified for this transaction is not valid.\n");
    dprintfx(D_ALWAYS, "QLM(QlmStatCommand): Transaction not performed.\n");
  }
  stream->encode();
  if (!stream->route(answer) || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "QLM(QlmStatCommand): Cannot send ack.\n");
    status = 0;
    return;
  }
  // This second call ends a record into which nothing was routed; its result becomes the status.
  status = stream->endofrecord(1);
}
