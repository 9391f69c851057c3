/*
 * Reads a list of names and hands the first one to the starter table's usage collection; both
 * early returns leave event unchanged.
 */
#include "AcctEventCommand.h"

#include "Startd.h"
#include "util/Debug.h"

void AcctEventCommand::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ AcctEventStartd\n");
  Vector<string> names(0, 5);
  if (!receiveCtlParms(names)) {
    dprintfx(D_ALWAYS, "Startd: Cannot receive event parameters, command not executed.\n");
    return;
  }
  if (names.size() == 0) {
    dprintfx(D_ALWAYS, "Startd: No event specified, command not executed.\n");
    return;
  }
  event = names[0];
  // The pointer refers to event's own buffer, so event must stay unchanged during the call.
  if (Startd* d = Startd::theStartd) d->Starters.job_usage(2, const_cast<char*>(event.c_str()));
}
