/*
 * Decodes a step id and a time and hands them to JobControl::changeEligibility. Both fields must
 * have been read before that call, so a request that breaks off after the id has no partial
 * effect.
 */
#include "JobEligibleInboundTransaction.h"

#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

void JobEligibleInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  string sid;
  int when = 0;
  stream->decode();
  if (!stream->route(sid)) {
    dprintfx(D_ALWAYS, "JOB ELIGIBILITY: Cannot receive stepid from CM.\n");
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ JobEligible %s\n", sid.c_str());
  if (!stream->route(when)) {
    dprintfx(D_ALWAYS, "JOB ELIGIBILITY: Step %s cannot receive eligibility time from CM.\n", sid.c_str());
    status = 0;
    return;
  }
  stream->skiprecord();
  dprintfx(D_TRANSACTION, "JOB ELIGIBILITY: Step %s new eligibility time %d.\n", sid.c_str(), when);
  // Without a daemon object the order is read to its end and then dropped.
  if (d) d->jobControl().changeEligibility(sid, when);
}
