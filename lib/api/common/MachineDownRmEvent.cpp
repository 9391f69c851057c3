#include "api/common/MachineDownRmEvent.h"

namespace {
ContextRegistrar g_factory(CV_ResourceManagerMachineDownEventType, MachineDownRmEvent::createNew);
}  // namespace
