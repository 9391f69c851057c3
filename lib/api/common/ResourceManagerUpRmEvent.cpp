/*
 * Registers the maker of the up event under its type code.
 */
#include "api/common/ResourceManagerUpRmEvent.h"

namespace {
ContextRegistrar g_factory(CV_ResourceManagerUpEventType, ResourceManagerUpRmEvent::createNew);
}  // namespace
