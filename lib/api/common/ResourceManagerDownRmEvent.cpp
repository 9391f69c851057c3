/*
 * Registers the maker of the shutdown event under its type code.
 */
#include "api/common/ResourceManagerDownRmEvent.h"

namespace {
ContextRegistrar g_factory(CV_ResourceManagerDownEventType, ResourceManagerDownRmEvent::createNew);
}  // namespace
