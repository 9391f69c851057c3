// Corva_schedd: the scheduling daemon.
#include "KmDaemon.h"

int main(int argc, char** argv) {
  auto* d = new KmDaemon(1);
  int rc = d->main(argc, argv);
  delete d;
  return rc;
}
