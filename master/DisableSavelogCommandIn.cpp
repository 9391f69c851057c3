/*
 * Turns the first notice after showMessageSaveDir was set into a mail and two log lines, and lets
 * later ones end silently.
 */
#include "DisableSavelogCommandIn.h"

#include "DaemonNames.h"
#include "Master.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

void DisableSavelogCommandIn::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_COMMAND_TRACE, "@@@ DisableSavelog\n");
  stream->decode();
  status = stream->skiprecord();
  Master* m = Master::theMaster;
  // Stands after the reading of the record, so that a repeated notice is consumed from the stream
  // just like the first.
  if (!m || m->showMessageSaveDir.exchange(0) == 0) return;
  string subject = catalog_text(21, 32, "Corvane Problem\n");
  string body = dprintfToBuf(D_ALWAYS | D_CATALOG, 21, 66,
                             "%1$s: 2512-434 There is an error attempting to write to the SAVELOG directory. "
                             "Saving log files is disabled.\n",
                             masterName);
  dprintfx(D_ALWAYS, "%s: There is an error attempting to write to the SAVELOG directory\n", fn);
  dprintfx(D_ALWAYS, "%s: Saving log files is disabled\n", fn);
  m->mail_to_admin(subject, body, 0);
}
