/*
 * Ends the request before the starter table resumes; without a daemon object nothing more happens.
 */
#include "ResumeInboundTransaction.h"

#include "Startd.h"
#include "util/Debug.h"

void ResumeInboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ ResumeStartd\n");
  endRequest();
  if (Startd* d = Startd::theStartd) d->Starters.resume();
}
