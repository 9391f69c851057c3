#include "api/common/MachineUpdateRmEvent.h"

namespace {
ContextRegistrar g_factory(CV_ResourceManagerMachineUpdateEventType, MachineUpdateRmEvent::createNew);
}  // namespace

void MachineUpdateRmEvent::machine(Context* m) {
  holdObject(m, "void MachineUpdateRmEvent::machine(CvMachine*)");
}
