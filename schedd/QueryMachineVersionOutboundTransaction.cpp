/*
 * Asks the resource manager for the execution daemons' versions with a record that has no content,
 * so sending the end of record is the whole request.
 */
#include "QueryMachineVersionOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "KmDaemon.h"
#include "util/Debug.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"

QueryMachineVersionOutboundTransaction::QueryMachineVersionOutboundTransaction()
    : OutboundTransAction(QueryMachineVersionCmd, SockStream) {
  sender = CV_XactSchedd;
  receiver = CV_XactResd;
}

void QueryMachineVersionOutboundTransaction::do_command() {
  stream->encode();
  status = stream->endofrecord(1);
  if (!status) dprintfx(D_ALWAYS, "QUERY_MACHINE_VERSION: Failed to send endofrecord.\n");
}

void QueryMachineVersionOutboundTransaction::set_thread_control() { Thread::loseControl(); }

void QueryMachineVersionOutboundTransaction::purge() {
  // Passing false tells the daemon that no versions came from this query; cancel takes the same
  // path, so both ways of dropping it are reported.
  if (KmDaemon::theKmDaemon) KmDaemon::theKmDaemon->startdVersionsReceived(false, "QueryMachineVersion purged");
}

void QueryMachineVersionOutboundTransaction::cancel() { purge(); }
