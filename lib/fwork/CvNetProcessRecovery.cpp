// A silent central manager reported to the master of this machine.
#include "config/CvMachine.h"
#include "fwork/CMtimeoutOutboundTransaction.h"
#include "fwork/CvNetProcess.h"
#include "net/LocalHost.h"
#include "util/Debug.h"
#include "util/Ref.h"

int CvNetProcess::cmTimeoutToMaster(const string& cm, int timeout, int threshold) {
  const char* fn = __PRETTY_FUNCTION__;
  if (timeout <= threshold) return timeout;
  dprintfx(D_ALWAYS, "cmRecovery: CM \"%s\" timed out after %d seconds.\n", cm.c_str(), timeout);
  bool queued = false;
  auto own = Ref<Machine>::adopt(ownMachine(), fn);
  if (dynamic_cast<CvMachine*>(own.get())) {
    // The queue takes a reference of its own when it accepts it.
    Ref<CMtimeoutOutboundTransaction> t(new CMtimeoutOutboundTransaction(cm.c_str()), fn);
    queued = queueStreamMaster(t.get()) != 0;
  }
  if (!queued)
    dprintfx(D_ALWAYS, "cmRecovery: Unable to queue CMtimeout to %s.\n", local_host_name().c_str());
  return timeout;
}
