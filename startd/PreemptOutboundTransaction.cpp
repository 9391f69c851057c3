/*
 * Sends the starter one integer and an end of record; a failed send is logged and sets status to
 * 0, and reInit leaves the retry decision to the shared three-retries policy working on
 * _retries_left.
 */
#include "PreemptOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "sdo/CvStream.h"
#include "StartdOutboundTransaction.h"
#include "util/Debug.h"

PreemptOutboundTransaction::PreemptOutboundTransaction(int preemptable)
    : OutboundTransAction(JobPreemptCmd, SockStream), adapter_preemptable(preemptable) {
  sender = CV_XactStartd;
  receiver = CV_XactStarter;
}

void PreemptOutboundTransaction::do_command() {
  stream->encode();
  if (!stream->route(adapter_preemptable) || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "Cannot send preempt command data to starter\n");
    status = 0;
  }
}

int PreemptOutboundTransaction::reInit(int) { return startd_three_retries_policy(_retries_left); }
