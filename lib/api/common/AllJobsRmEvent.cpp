/*
 * Registers the event's factory by type and passes each job to RmObjectListEvent's list.
 */
#include "api/common/AllJobsRmEvent.h"

namespace {
ContextRegistrar g_factory(CV_ResourceManagerAllJobsEventType, AllJobsRmEvent::createNew);
}  // namespace

void AllJobsRmEvent::addJob(Context* j) {
  addObject(j, "void AllJobsRmEvent::addJob(Job*)");
}
