// Corva_starter: runs one job step on an execution node.
#include <unistd.h>

#include "Starter.h"

// The framework reads the clock ticks per second through this global.
extern long CV_CLK_TCK;
long CV_CLK_TCK = sysconf(_SC_CLK_TCK);

int main(int argc, char** argv) {
  auto* starter = new Starter;
  starter->main(argc, argv);
  delete starter;
  return 0;
}
