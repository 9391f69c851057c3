/*
 * Leaves reading and answering to JobControl::jobPreempt; without a daemon object status is 0.
 */
#include "JobPreemptInboundTransaction.h"

#include "KmDaemon.h"

void JobPreemptInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  status = d ? d->jobControl().jobPreempt(*stream) : 0;
}
