// The configuration service. Until it is built a database configuration
// opens no configuration-service port, as before.
#include "ConfigService.h"

void ConfigService::start(Master&) {}
void ConfigService::requestComparison() {}
