#include "SendAllJobsInboundTransaction.h"

#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/Debug.h"

void SendAllJobsInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  dprintfx(D_COMMAND_TRACE, "@@@ SEND_ALL_JOBS from CM\n");
  // What is still queued to the central manager goes first: the list sent
  // below is then the newest word it has.
  if (d) d->drainNegotiator();
  stream->decode();
  stream->skiprecord();
  int sent = d ? d->sendAllJobs(*stream) : 0;
  Element* count = Element::allocate_int(sent);
  status = stream->route(count) && stream->endofrecord(1);
  count->deallocate();
  if (status) {
    dprintfx(D_TRANSACTION, "%s: %s completed, sent %d jobs.\n", __PRETTY_FUNCTION__, "SendAllJobs", sent);
  } else {
    dprintfx(D_ALWAYS, "%s: Error encountered routing job list to %s, for transaction %s.\n", __PRETTY_FUNCTION__,
             machine ? machine->name() : "", "SendAllJobs");
  }
}
