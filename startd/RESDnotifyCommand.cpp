/*
 * Handles the master's notice of a new resource manager host: the machine record is marked
 * changed, the named host is compared with the one the framework's queue leads to, and an update
 * is forced at the end. A host name that cannot be read ends the command before any of this.
 */
#include "RESDnotifyCommand.h"

#include "GetEnergyCoefficientsOutboundTransaction.h"
#include "Startd.h"
#include "StartdEnergy.h"
#include "sdo/ProtocolVersion.h"
#include "util/Debug.h"
#include "util/Ref.h"

void RESDnotifyCommand::do_command() {
  if (!receiveHost(resource_manager, "RESD_NOTIFY: Can't receive RESD name from master.")) return;
  dprintfx(D_COMMAND_TRACE, "@@@ RESDnotifyStartd resmgr %s\n", resource_manager.c_str());
  dprintfx(D_TRANSACTION, "RESD_NOTIFY: Received new resource manager %s.\n", resource_manager.c_str());
  markLocalMachineChanged(true);
  string current;
  // The host is copied out under the configuration lock, so the comparison, the log and the test
  // below work on one value. It stays empty without a CvNetProcess, and then no coefficients are
  // requested.
  withConfigExclusive(__PRETTY_FUNCTION__, [&] {
    if (CvNetProcess* p = CvNetProcess::theCvNetProcess) current = p->managerQueues().resourceManager();
  });
  if (current != resource_manager)
    dprintfx(D_ALWAYS, "RESD_NOTIFY: the resource manager queue stays on %s.\n",
             current.empty() ? "no host" : current.c_str());
  // With a region manager bound the coefficients come from it, through the
  // evaluation passes.
  Startd* d = Startd::theStartd;
  // A null d counts as having no region manager.
  if (remoteVersion() >= CV_VERSION_ENERGY && StartdEnergy::instance().undecided() && !current.empty() &&
      !(d && d->regionalManager().bound())) {
    Ref<GetEnergyCoefficientsOutboundTransaction> t(new GetEnergyCoefficientsOutboundTransaction(1),
                                                    __PRETTY_FUNCTION__);
    CvNetProcess* p = CvNetProcess::theCvNetProcess;
    if (!p || !p->queueResourceManager(t.get()))
      dprintfx(D_ALWAYS, "RESD_NOTIFY: the energy coefficients cannot be asked for: no resource manager.\n");
  }
  Startd::forceUpdate();
}
