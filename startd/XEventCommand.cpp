/*
 * Consumes the empty request and passes the event to the daemon object if one exists, whatever
 * skiprecord returned.
 */
#include "XEventCommand.h"

#include "Startd.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

void XEventCommand::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ XEvent\n");
  stream->decode();
  status = stream->skiprecord();
  dprintfx(D_ALWAYS, "X_EVENT_NOTIFICATION: Starting.\n");
  if (Startd* d = Startd::theStartd) d->xEvent();
  dprintfx(D_ALWAYS, "X_EVENT_NOTIFICATION: Completed.\n");
}
