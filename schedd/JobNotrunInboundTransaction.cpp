/*
 * Reads a step id and the manager's messages, gives both to JobControl::markNotRunnable and
 * acknowledges. Each path sends an ack, and the result of sending it becomes the transaction's
 * status.
 */
#include "JobNotrunInboundTransaction.h"

#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

void JobNotrunInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  string sid, messages;
  stream->decode();
  if (!stream->route(sid)) {
    dprintfx(D_ALWAYS, "NOT_RUN: Cannot receive stepid from CM.\n");
    status = KmDaemon::send_ack(*stream, -1);
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ JobNotRun stepid %s\n", sid.c_str());
  if (!stream->route(messages)) {
    dprintfx(D_ALWAYS, "NOT_RUN: Cannot receive messages from CM.\n");
    status = KmDaemon::send_ack(*stream, -1);
    return;
  }
  stream->skiprecord();
  dprintfx(D_FULLDEBUG, "NOT_RUN: Received messages: %s\n", messages.c_str());
  dprintfx(D_TRANSACTION, "NOT_RUN: Marking step %s \"not runnable\".\n", sid.c_str());
  if (d) d->jobControl().markNotRunnable(sid, messages);
  // The ack goes out after the marking and does not depend on its outcome.
  status = KmDaemon::send_ack(*stream, 1);
}
