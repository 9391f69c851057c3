/*
 * Leaves reading and answering to JobControl::jobResume; without a daemon object status is 0.
 */
#include "JobResumeInboundTransaction.h"

#include "KmDaemon.h"

void JobResumeInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  status = d ? d->jobControl().jobResume(*stream) : 0;
}
