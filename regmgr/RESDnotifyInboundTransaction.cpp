/*
 * Switches this daemon to a new resource manager named by the local master. The filter admits only
 * a daemon of this machine; do_command then reads the name, repoints the queue, introduces the
 * region to the new manager and resets the adapter states, in that order.
 */
#include "RESDnotifyInboundTransaction.h"

#include "AdapterStatusTree.h"
#include "RegMgrDaemon.h"
#include "fwork/AllCommands.h"
#include "fwork/ConfigHold.h"
#include "fwork/PeerTrust.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

int RESDnotifyInboundTransaction::commandFilter() {
  if (is_local_cluster_daemon(peerIdentity())) return 0;
  const PeerIdentity* p = peerIdentity();
  dprintfx(D_ALWAYS,
           "RESD_NOTIFY: refusing transaction %d from %s: the sender is not a daemon of this machine.\n",
           static_cast<int>(RESDnotifyCmd), p ? p->address.c_str() : "an unknown peer");
  return 1;
}

void RESDnotifyInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_COMMAND_TRACE, "@@@ RESDnotifyInboundTransaction\n");
  stream->decode();
  // The tests run left to right: the name, the rest of the record, then the check for an empty
  // name.
  if (!stream->route(resource_manager) || !stream->skiprecord() || resource_manager.empty()) {
    dprintfx(D_ALWAYS, "RESD_NOTIFY: Can't receive RESD name from master.\n");
    status = 0;
    return;
  }
  status = 1;
  dprintfx(D_ALWAYS, "RESDnotifyStartd resmgr %s\n", resource_manager.c_str());
  RegMgrDaemon* d = RegMgrDaemon::theRegMgr;
  if (!d) return;
  {
    ConfigTradedForWrite exclusive(fn);
    d->resdChange(resource_manager);
  }
  // Comes after resdChange, since notices queued earlier would be meant for the old manager.
  d->queueResourceManagerNotices();
  // Every interface starts afresh: its next heartbeat brings it up again and
  // the change goes to the new resource manager.
  d->adapterStatus().resetAllAdaptersHeartbeatStatus();
}
