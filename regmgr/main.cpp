// Corva_region_mgr: the region manager.
#include "RegMgrDaemon.h"
#include "util/EndProcess.h"

int main(int argc, char** argv) {
  auto* d = new RegMgrDaemon();
  int rc = d->main(argc, argv);
  // The transactions in progress end first. The queues' worker threads may
  // still be sending to the managers and use the daemon and the framework's
  // tables, so neither the daemon nor the process's statics are torn down
  // under them.
  d->closeListeners();
  d->stopConnections(30000);
  end_process(rc);
}
