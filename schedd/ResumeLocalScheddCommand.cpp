#include "ResumeLocalScheddCommand.h"

#include "config/ScheddState.h"
#include "fwork/AllCommands.h"
#include "ConfigLockHold.h"
#include "KmDaemon.h"
#include "util/Debug.h"

void ResumeLocalScheddCommand::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  if (!d) return;
  // Decided again here, under the exclusive Configuration lock: an
  // administrator's drain (or resume) since the spool check queued this
  // stands, and only the spool's own drain is undone.
  int state = d->scheddState;
  if ((state != scheddDrained && state != scheddDraining) || d->drainedBeforeSpoolError) {
    dprintfx(D_ALWAYS,
             "ResumeLocalScheddCommand: the Corva_schedd is not drained for the spool; it is not resumed.\n");
    return;
  }
  d->resumeCommand();
}

void ResumeLocalScheddCommand::log_trans_start() {
  OutboundTransAction::log_trans_start();
  take_config_exclusive("ResumeLocalScheddCommand");
}

void ResumeLocalScheddCommand::log_trans_end() {
  return_config_shared("ResumeLocalScheddCommand");
  OutboundTransAction::log_trans_end();
}
