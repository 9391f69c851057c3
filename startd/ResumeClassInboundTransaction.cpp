/*
 * Reads a class list from the request and hands it to the local machine; an unreadable or empty
 * list is logged and changes nothing.
 */
#include "ResumeClassInboundTransaction.h"

#include "Startd.h"
#include "StartdMachine.h"
#include "util/Debug.h"

void ResumeClassInboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ ResumeClass\n");
  if (!receiveCtlParms(class_list)) {
    dprintfx(D_ALWAYS, "Startd: Cannot receive resume class parameters, command not executed.\n");
    return;
  }
  if (class_list.size() == 0) {
    dprintfx(D_ALWAYS, "Startd: No resume class list specified, command not executed.\n");
    return;
  }
  Startd* d = Startd::theStartd;
  // Without a daemon or a local machine the order is dropped silently.
  StartdMachine* m = d ? d->localMachine() : nullptr;
  if (m) m->resume_class(class_list);
}
