/*
 * Switches the daemon to a new central manager in a fixed order: the machine is marked changed,
 * the queues are reset, and only then is an update forced, so the update follows the switch to the
 * new host.
 */
#include "CMnotifyCommand.h"

#include "Startd.h"
#include "util/Debug.h"

void CMnotifyCommand::do_command() {
  if (!receiveHost(central_manager, "CM_NOTIFY: Can't receive CM name from master.")) return;
  dprintfx(D_COMMAND_TRACE, "@@@ CMnotifyStartd cm %s\n", central_manager.c_str());
  dprintfx(D_TRANSACTION, "CM_NOTIFY: Received new central manager %s.\n", central_manager.c_str());
  markLocalMachineChanged(true);
  withConfigExclusive(__PRETTY_FUNCTION__, [this] {
    if (CvNetProcess* p = CvNetProcess::theCvNetProcess) p->reset_cm_queues(central_manager);
  });
  Startd::forceUpdate();
}
