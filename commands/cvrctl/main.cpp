#include <cstdio>

#include "CvrCtlCommand.h"

int main(int argc, char** argv) {
  int rc = cvrctl_main(argc, argv);
  fflush(nullptr);
  return rc;
}
