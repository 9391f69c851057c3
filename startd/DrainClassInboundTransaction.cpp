/*
 * Receives a list of class names and passes it whole to the local machine record, which does the
 * draining; without a daemon or a local machine the list is dropped.
 */
#include "DrainClassInboundTransaction.h"

#include "Startd.h"
#include "StartdMachine.h"
#include "util/Debug.h"

void DrainClassInboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ DrainClass\n");
  if (!receiveCtlParms(class_list)) {
    dprintfx(D_ALWAYS, "Startd: Cannot receive drain class parameters, command not executed.\n");
    return;
  }
  if (class_list.size() == 0) {
    dprintfx(D_ALWAYS, "Startd: No drain class list specified, command not executed.\n");
    return;
  }
  Startd* d = Startd::theStartd;
  StartdMachine* m = d ? d->localMachine() : nullptr;
  if (m) m->drain_class(class_list);
}
