#include "ScheddMasterPort.h"

#include "config/CvMachine.h"
#include "net/Machine.h"
#include "KmDaemon.h"
#include "ScheddStep.h"
#include "util/Debug.h"

namespace {
constexpr char kLabel[] = "MasterPortFailed";
}  // namespace

HierMasterPort* ScheddMasterPort::allocScheddMasterPort() {
  return new ScheddMasterPort;
}

void ScheddMasterPort::reportFailure() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  if (!d) return;
  const char* sid = getStepId().c_str();
  ScheddStep* ss = d->findStep(getStepId(), kLabel);
  if (!ss) {
    dprintfx(D_ALWAYS, "The schedd Step is not found for the step (%s).\n", sid);
    return;
  }
  for (int j = 0; j < failMachinesCount(); ++j) {
    string name;
    int code = 0;
    if (!getErrorMachine(j, name, code)) break;
    // Only looked up: a name in a failure report must not create a record.
    Machine* m = Machine::find_machine(name.c_str(), 1);
    if (!m) {
      dprintfx(D_ALWAYS, "The Machine object for machine(%s) is NOT found.\n", name.c_str());
      continue;
    }
    if (code & HIC_NOT_SEND) {
      m->rel_ref(kLabel);
      continue;
    }
    const char* error = hicErrorString(code);
    dprintfx(D_TRANSACTION, "The Step (%s) is being rejected due to error(%s) on node (%s).\n", sid, error,
             name.c_str());
    string message = string::format(
        "Sending Master Port Hierarchically for Job (%s) is failed due to error (%s) on (%s).\n", sid, error,
        name.c_str());
    // The registry keeps the machine after this lookup's reference goes, so
    // the reject thread may still use it.
    d->forceReject(ss, dynamic_cast<CvMachine*>(m), message, true);
    m->rel_ref(kLabel);
    break;
  }
  ss->rel_stepRef(kLabel);
}
