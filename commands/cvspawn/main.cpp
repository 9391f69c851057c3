#include <cstdio>

#include "LibrarySpawner.h"
#include "SpawnCommand.h"

int main(int argc, char** argv) {
  LibrarySpawner spawner;
  int rc = cvspawn_main(argc, argv, spawner, stdout, stderr);
  fflush(nullptr);
  return rc;
}
