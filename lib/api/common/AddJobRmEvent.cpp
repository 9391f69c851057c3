/*
 * Registers the event's factory by type and hands the job to RmObjectEvent.
 */
#include "api/common/AddJobRmEvent.h"

namespace {
ContextRegistrar g_factory(CV_ResourceManagerAddJobEventType, AddJobRmEvent::createNew);
}  // namespace

void AddJobRmEvent::job(Context* j) {
  holdObject(j, "void AddJobRmEvent::job(Job*)");
}
