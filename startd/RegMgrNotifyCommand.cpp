#include "RegMgrNotifyCommand.h"

#include "Startd.h"
#include "util/Debug.h"

void RegMgrNotifyCommand::do_command() {
  if (!receiveHost(regional_manager, "REGION_MGR_NOTIFY: Can't receive region manager name from master."))
    return;
  dprintfx(D_COMMAND_TRACE, "@@@ REGION_MGR Notification from %s\n", regional_manager.c_str());
  dprintfx(D_TRANSACTION, "REGION_MGR_NOTIFY: Received new region manager %s.\n", regional_manager.c_str());
  markLocalMachineChanged(false);
  dprintfx(
      D_ALWAYS,
      "REGION_MGR_NOTIFY: region manager %s is not bound: this daemon reports to the resource manager.\n",
      regional_manager.c_str());
  Startd::forceUpdate();
}
