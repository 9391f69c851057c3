/*
 * Registers the event's factory by type and passes each machine to RmObjectListEvent's list.
 */
#include "api/common/AllMachinesRmEvent.h"

namespace {
ContextRegistrar g_factory(CV_ResourceManagerAllMachinesEventType, AllMachinesRmEvent::createNew);
}  // namespace

void AllMachinesRmEvent::addMachine(Context* m) {
  addObject(m, "void AllMachinesRmEvent::addMachine(Machine*)");
}
