/*
 * Registers the event's factory and holds the step under a fixed label.
 */
#include "api/common/UpdateStepRmEvent.h"

namespace {
ContextRegistrar g_factory(CV_ResourceManagerUpdateStepEventType, UpdateStepRmEvent::createNew);
}  // namespace

void UpdateStepRmEvent::step(Context* s) {
  holdObject(s, "void UpdateStepRmEvent::step(Step*)");
}
