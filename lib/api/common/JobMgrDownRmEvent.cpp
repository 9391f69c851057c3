/*
 * Registers the event's factory under its type code; RmNameEvent supplies the rest.
 */
#include "api/common/JobMgrDownRmEvent.h"

namespace {
ContextRegistrar g_factory(CV_ResourceManagerJobMgrDownEventType, JobMgrDownRmEvent::createNew);
}  // namespace
