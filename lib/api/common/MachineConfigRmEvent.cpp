#include "api/common/MachineConfigRmEvent.h"

namespace {
ContextRegistrar g_factory(CV_ResourceManagerMachineConfigEventType, MachineConfigRmEvent::createNew);
}  // namespace

void MachineConfigRmEvent::machine(Context* m) {
  holdObject(m, "void MachineConfigRmEvent::machine(CvMachine*)");
}
