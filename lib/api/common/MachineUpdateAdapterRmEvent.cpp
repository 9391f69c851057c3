#include "api/common/MachineUpdateAdapterRmEvent.h"

namespace {
ContextRegistrar g_factory(CV_ResourceManagerUpdateAdapterEventType, MachineUpdateAdapterRmEvent::createNew);
}  // namespace

void MachineUpdateAdapterRmEvent::machine(Context* m) {
  holdObject(m, "void MachineUpdateAdapterRmEvent::machine(CvMachine*)");
}
