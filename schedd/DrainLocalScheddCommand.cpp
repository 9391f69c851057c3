#include "DrainLocalScheddCommand.h"

#include "config/ScheddState.h"
#include "fwork/AllCommands.h"
#include "ConfigLockHold.h"
#include "KmDaemon.h"
#include "util/Debug.h"

void DrainLocalScheddCommand::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  if (!d) return;
  // An administrator's drain may have come in since this was queued; it
  // runs under the same exclusive Configuration lock, so what it left is
  // seen here. Draining again for the spool would clear its mark, and the
  // spool's recovery would then resume a daemon the administrator drained.
  int state = d->scheddState;
  if ((state == scheddDrained || state == scheddDraining) && d->drainedBeforeSpoolError) {
    dprintfx(D_ALWAYS,
             "DrainLocalScheddCommand: the Corva_schedd was drained on request already; it stays so.\n");
    return;
  }
  d->drainCommand(true);
}

void DrainLocalScheddCommand::log_trans_start() {
  OutboundTransAction::log_trans_start();
  take_config_exclusive("DrainLocalScheddCommand");
}

void DrainLocalScheddCommand::log_trans_end() {
  return_config_shared("DrainLocalScheddCommand");
  OutboundTransAction::log_trans_end();
}
