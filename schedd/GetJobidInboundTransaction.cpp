#include "GetJobidInboundTransaction.h"

#include <cstring>

#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

void GetJobidInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  const char* closed = d ? d->closedToNewJobs() : nullptr;
  string host;
  int number = -1;
  if (closed) {
    // The submit side knows one text for a daemon that takes no jobs.
    host = "Drained";
  } else {
    host = local_host_name();
    number = d ? d->createCluster() : -1;
    if (number < 0) dprintfx(D_ALWAYS, "Error: jobQueue return -1 as the next Job ID.\n");
    // Recorded before the answer leaves, so that a submission on another
    // connection cannot come first. A peer without a credential can submit
    // nothing, so its number is not kept.
    const PeerIdentity* peer = peerIdentity();
    if (number >= 0 && peer && peer->authenticated) d->issuedJobNumbers.issue(number, peer->uid);
  }
  stream->decode();
  stream->skiprecord();
  stream->encode();
  if (!stream->route(host)) {
    dprintfx(D_ALWAYS, "GET_JOBID: Error routing schedd host %s for jobid %d.\n", host.c_str(), number);
    status = 0;
    return;
  }
  if (!stream->route(number) || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "GET_JOBID: Error routing jobid %d.\n", number);
    status = 0;
    return;
  }
  if (closed) {
    bool flushed = !strcmp(closed, "flushed") || !strcmp(closed, "flushing");
    dprintfx(D_ALWAYS, "GET_JOBID: Schedd is %s. No jobid returned.\n", flushed ? closed : "drained");
  } else {
    dprintfx(D_COMMAND_TRACE | D_TRANSACTION, "@@@ GetJobid jobid %d\n", number);
  }
}
