// Corva_resource_mgr: the resource manager.
#include "ResMgrDaemon.h"
#include "util/EndProcess.h"

int main(int argc, char** argv) {
  auto* d = new ResMgrDaemon();
  int rc = d->main(argc, argv);
  // The transactions in progress end first. The queues' worker threads may
  // still be sending to schedulers and use the daemon and the framework's
  // tables, so neither the daemon nor the process's statics are torn down
  // under them.
  d->closeListeners();
  d->stopConnections(30000);
  end_process(rc);
}
