/*
 * Reads a step id and a priority, gives both to JobControl::changePriority and then acknowledges.
 * Nothing is changed unless both fields were read.
 */
#include "JobPrioInboundTransaction.h"

#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

void JobPrioInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  string sid;
  int priority = 0;
  stream->decode();
  if (!stream->route(sid)) {
    dprintfx(D_ALWAYS, "PRIO: Cannot receive stepid from CM.\n");
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ JobPrio %s\n", sid.c_str());
  if (!stream->route(priority)) {
    dprintfx(D_ALWAYS, "PRIO: Step %s cannot receive priority from CM.\n", sid.c_str());
    status = 0;
    return;
  }
  stream->skiprecord();
  dprintfx(D_ALWAYS, "PRIO: Step %s new priority %d.\n", sid.c_str(), priority);
  if (d) d->jobControl().changePriority(sid, priority);
  // The 1 confirms that the request was received; the outcome of changePriority is not part of it.
  // The result of sending it becomes the status.
  status = KmDaemon::send_ack(*stream, 1);
  if (status <= 0) dprintfx(D_ALWAYS, "JOB_FLAGS: Error sending ack to CM for step %s.\n", sid.c_str());
}
