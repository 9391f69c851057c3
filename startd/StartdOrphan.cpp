// The orphan check of the context timer: an execution daemon whose master
// is gone vacates its steps and shuts down in order.
#include <unistd.h>

#include "Startd.h"
#include "util/Debug.h"

void Startd::check_orphan() {
  if (shutting_down) return;
  // The parent the daemon started under, not pid 1: a master that runs as
  // pid 1 (a container's) would make every daemon look orphaned, and a
  // subreaper adopts an orphan under a pid of its own.
  if (getppid() == start_parent_pid_) return;
  // Passes go on until the shutdown thread has begun: one vacate, one
  // shutdown.
  if (orphaned_.exchange(true)) return;
  dprintfx(D_ALWAYS, "%s has been orphaned! startd will shutdown.\n", myName());
  Starters.vacateAll();
  sigShutdown();
}
