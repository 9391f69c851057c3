/*
 * Registers the event's factory under its type code; RmNameEvent supplies the rest.
 */
#include "api/common/JobMgrUpRmEvent.h"

namespace {
ContextRegistrar g_factory(CV_ResourceManagerJobMgrUpEventType, JobMgrUpRmEvent::createNew);
}  // namespace
