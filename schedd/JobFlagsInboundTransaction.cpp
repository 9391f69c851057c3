/*
 * Leaves reading and answering to JobControl::jobFlags; without a daemon object status is 0.
 */
#include "JobFlagsInboundTransaction.h"

#include "KmDaemon.h"

void JobFlagsInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  status = d ? d->jobControl().jobFlags(*stream) : 0;
}
