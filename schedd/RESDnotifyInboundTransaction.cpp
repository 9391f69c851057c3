/*
 * Handles the master's notice of a new resource manager while the Configuration lock is held. The
 * two log hooks bracket do_command: the start hook takes the lock exclusively and the end hook
 * returns it, so they must stay paired.
 */
#include "RESDnotifyInboundTransaction.h"

#include "AdminCommandFilter.h"
#include "ConfigLockHold.h"
#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

int RESDnotifyInboundTransaction::commandFilter() {
  return cluster_daemon_filter(peerIdentity(), "RESDnotifyInboundTransaction");
}

void RESDnotifyInboundTransaction::log_trans_start() {
  take_config_exclusive("RESDnotifyInboundTransaction");
  InboundTransAction::log_trans_start();
}

void RESDnotifyInboundTransaction::log_trans_end() {
  return_config_shared("RESDnotifyInboundTransaction");
  InboundTransAction::log_trans_end();
}

void RESDnotifyInboundTransaction::do_command() {
  stream->decode();
  // An empty name is treated like an unreadable request, so nothing below works with a blank host.
  if (!stream->route(resource_manager) || !stream->skiprecord() || resource_manager.empty()) {
    dprintfx(D_ALWAYS, "RESD_NOTIFY: Cannot receive Resource Manager name from master.\n");
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ RESD_Notify\n");
  dprintfx(D_TRANSACTION, "RESD_NOTIFY: Received new resource manager %s.\n", resource_manager.c_str());
  KmDaemon* d = KmDaemon::theKmDaemon;
  if (!d) return;
  // The resource manager queue follows the configuration's list: the
  // framework has no way yet to point it at another host.
  string current = d->managerQueues().resourceManager();
  if (current != resource_manager)
    dprintfx(D_ALWAYS, "RESD_NOTIFY: the resource manager queue stays on %s.\n", current.c_str());
  // Runs whether or not the name differs from the queue's current host; the comparison above only
  // decides on the log line.
  d->updateResourceManager();
}
