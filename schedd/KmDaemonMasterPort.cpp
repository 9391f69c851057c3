#include "schedd/KmDaemon.h"

void KmDaemon::tryToSendMasterPort(ScheddStep*) {}
