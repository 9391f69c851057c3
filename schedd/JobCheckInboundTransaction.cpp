/*
 * Answers whether the daemon holds a job with the given id and submission time. Each path sends
 * one int: a failed read answers -1 at once, otherwise the result of jobCheckCommand goes back.
 */
#include "JobCheckInboundTransaction.h"

#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "util/TimeText.h"

void JobCheckInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  string jobid;
  stream->decode();
  if (!stream->route(jobid)) {
    dprintfx(D_ALWAYS, "JobCheckCmd: Error receiving job id from API.\n");
    status = KmDaemon::send_ack(*stream, -1);
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ JobCheck stepid %s\n", jobid.c_str());
  // The time is read as an int and converted to time_t only afterwards, so the width on the stream
  // does not depend on the platform's time_t.
  int submitted = 0;
  if (!stream->route(submitted)) {
    dprintfx(D_ALWAYS, "JobCheckCmd: Error receiving job submission time from API.\n");
    status = KmDaemon::send_ack(*stream, -1);
    return;
  }
  stream->skiprecord();
  time_t q_date = static_cast<time_t>(submitted);
  dprintfx(D_ALWAYS, "JobCheckCmd: Received job id %s submission time %s from API.\n", jobid.c_str(),
           NLS_Time_r(q_date).c_str());
  // Without a daemon object the answer is -1, the same as for an unreadable request.
  int rc = d ? d->jobCheckCommand(jobid, q_date) : -1;
  status = KmDaemon::send_ack(*stream, rc);
}
