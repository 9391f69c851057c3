/*
 * Sends an empty record as the resume order; do_command only encodes and ends the record, while
 * reInit ignores its argument and lets the retry policy work on _retries_left.
 */
#include "UnpreemptOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "StartdOutboundTransaction.h"

UnpreemptOutboundTransaction::UnpreemptOutboundTransaction() : OutboundTransAction(JobResumeCmd, SockStream) {
  sender = CV_XactStartd;
  receiver = CV_XactStarter;
}

void UnpreemptOutboundTransaction::do_command() {
  stream->encode();
  status = stream->endofrecord(1);
}

int UnpreemptOutboundTransaction::reInit(int) { return startd_three_retries_policy(_retries_left); }
