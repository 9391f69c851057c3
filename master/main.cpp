// Corva_master: the master daemon.
#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "master/Master.h"
#include "util/Debug.h"

int main(int argc, char** argv) {
  quietmode = 0;
  if (argc > 1 && strncmp(argv[1], "-f", 2) == 0) {
    Master::background = 0;
  } else if (Master::background && getppid() != 0) {
    pid_t child = fork();
    if (child < 0) {
      dprintfx(D_ALWAYS | D_CATALOG, 29, 107, "%1$s: 2539-477 Cannot fork child process. errno = %2$d\n",
               argc > 0 ? argv[0] : "Corva_master", errno);
      return 1;
    }
    if (child > 0) {
      // The child ends this wait: it kills its parent once its start-up
      // checks have passed, or it exits first. A child that ends first
      // refused the start (or only listed versions): its exit code is the
      // command's, so a refusal is never reported as success.
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
  }
  auto* m = new Master(1);
  m->main(argc, argv);
  return 0;
}
