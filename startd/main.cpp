// Corva_startd: the execution daemon.
#include "Startd.h"
#include "util/EndProcess.h"

int main(int argc, char** argv) {
  auto* d = new Startd(1);
  // The daemon runs as root: the finished CPU sets can go at once.
  Startd::deleteCpuSet();
  int rc = d->main(argc, argv);
  // Reaper threads and queued orders may still hold the daemon's tables, so
  // the process ends without tearing the object down under them.
  d->closeListeners();
  end_process(rc);
}
