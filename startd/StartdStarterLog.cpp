// The starter log: its printer set up with the daemon's own log, and the
// private logs of a starter that is gone merged into it.
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "Startd.h"

void Startd::init_log() {
  CvNetProcess::init_log();
  starterPrinter.configure(CvConfig::this_cluster);
}

void Startd::clean_starter_log(int pid) {
  starterPrinter.merge(pid);
}
