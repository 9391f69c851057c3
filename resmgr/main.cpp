// Corva_resource_mgr: the resource manager.
#include "resmgr/ResMgrDaemon.h"

int main(int argc, char** argv) {
  auto* d = new ResMgrDaemon();
  int rc = d->main(argc, argv);
  delete d;
  return rc;
}
