#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Configurator.h"
#include "base_class/OdbcIniFiles.h"
#include "util/Debug.h"

namespace {
// The only variable a run with another user's rights starts with.
const char kTrustedPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";
}  // namespace

int main(int argc, char** argv) {
  // A run with another user's rights (a set-user-id copy) takes nothing
  // from its caller's environment, neither itself nor through a library it
  // loads (the database driver manager reads its configuration files from
  // variables): the environment is emptied before anything reads it, and
  // the driver manager reads root's system files, not the caller's.
  if (getuid() != geteuid()) {
    clearenv();
    setenv("PATH", kTrustedPath, 1);
  }
  OdbcIniFiles::useSystemFiles();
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
