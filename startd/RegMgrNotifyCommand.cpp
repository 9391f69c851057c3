/*
 * Handles the master's notice of a new region manager host by marking the machine record,
 * switching the daemon over and forcing an update, in that order. A coefficient request may
 * follow.
 */
#include "RegMgrNotifyCommand.h"

#include "GetEnergyCoefficientsOutboundTransaction.h"
#include "sdo/ProtocolVersion.h"
#include "Startd.h"
#include "StartdEnergy.h"
#include "util/Debug.h"
#include "util/Ref.h"

void RegMgrNotifyCommand::do_command() {
  if (!receiveHost(regional_manager, "REGION_MGR_NOTIFY: Can't receive region manager name from master."))
    return;
  dprintfx(D_COMMAND_TRACE, "@@@ REGION_MGR Notification from %s\n", regional_manager.c_str());
  dprintfx(D_TRANSACTION, "REGION_MGR_NOTIFY: Received new region manager %s.\n", regional_manager.c_str());
  markLocalMachineChanged(false);
  Startd* d = Startd::theStartd;
  withConfigExclusive(__PRETTY_FUNCTION__, [this, d] {
    if (d) d->regmgrChange(regional_manager);
  });
  Startd::forceUpdate();
  // Tested after regmgrChange, because the request goes to whatever region manager is bound now;
  // if none is, nothing is asked.
  if (d && remoteVersion() >= CV_VERSION_ENERGY && StartdEnergy::instance().undecided() &&
      d->regionalManager().bound()) {
    Ref<GetEnergyCoefficientsOutboundTransaction> t(new GetEnergyCoefficientsOutboundTransaction(2),
                                                    __PRETTY_FUNCTION__);
    d->queueRegionalManager(t.get());
  }
}
