#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "Configurator.h"
#include "util/Debug.h"

int main(int argc, char** argv) {
  if (geteuid() != 0 && seteuid(0) != 0) {
    printf("The %s binary must be owned by root and have its set-user-id bit set.\n", Configurator_cmdName);
    string text = dprintfToBuf(D_ALWAYS, 0, 0, "%s owner must be root, and set-user-id bit set. Exiting.",
                               argc > 0 && argv[0] ? argv[0] : Configurator_cmdName);
    openlog(Configurator_cmdName, LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s (%s:%d)", text.c_str(), __FILE__, __LINE__);
    closelog();
    fflush(nullptr);
    return 1;
  }
  int rc;
  {
    Configurator configurator;
    configurator.main(argc, argv);
    rc = configurator.runJob();
  }
  fflush(nullptr);
  return rc;
}
