// Corva_negotiator: the central manager.
#include "NegotiatorDaemon.h"

int main(int argc, char** argv) {
  auto* d = new NegotiatorDaemon;
  int rc = d->main(argc, argv);
  delete d;
  return rc;
}
