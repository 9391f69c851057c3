// Corva_master: the master daemon.
#include <unistd.h>

#include <cstring>

#include "Detach.h"
#include "Master.h"
#include "util/Debug.h"

int main(int argc, char** argv) {
  quietmode = 0;
  if (argc > 1 && strncmp(argv[1], "-f", 2) == 0) {
    Master::background = 0;
  } else if (Master::background && getppid() != 0) {
    // The command's process stays until the detached master has passed its
    // start-up checks, or ends with the master's code when it ended first:
    // a refused start is never reported as success.
    int command_rc = 0;
    if (!detach::intoBackground(argc > 0 ? argv[0] : "Corva_master", &command_rc)) return command_rc;
  }
  auto* m = new Master(1);
  m->main(argc, argv);
  return 0;
}
