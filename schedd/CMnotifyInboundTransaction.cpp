/*
 * A cluster daemon names the new central manager, and the daemon's queues are reset to it. The
 * start hook takes the Configuration lock exclusively and the end hook returns it to shared, so
 * the change is made while no other thread holds that lock.
 */
#include "CMnotifyInboundTransaction.h"

#include "AdminCommandFilter.h"
#include "ConfigLockHold.h"
#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

int CMnotifyInboundTransaction::commandFilter() {
  return cluster_daemon_filter(peerIdentity(), "CMnotifyInboundTransaction");
}

void CMnotifyInboundTransaction::log_trans_start() {
  take_config_exclusive("CMnotifyInboundTransaction");
  InboundTransAction::log_trans_start();
}

void CMnotifyInboundTransaction::log_trans_end() {
  return_config_shared("CMnotifyInboundTransaction");
  InboundTransAction::log_trans_end();
}

void CMnotifyInboundTransaction::do_command() {
  stream->decode();
  // An empty name fails like an unreadable record, so the manager known so far stays in use.
  if (!stream->route(central_manager) || !stream->skiprecord() || central_manager.empty()) {
    dprintfx(D_ALWAYS, "CM_NOTIFY: Cannot receive CM name from master.\n");
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ CM_Notify\n");
  dprintfx(D_TRANSACTION, "CM_NOTIFY: Received new central manager %s.\n", central_manager.c_str());
  KmDaemon* d = KmDaemon::theKmDaemon;
  if (!d) return;
  d->reset_cm_queues(central_manager);
  d->updateCentralManager();
}
