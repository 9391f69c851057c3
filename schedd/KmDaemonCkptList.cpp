// The list of checkpoint files that the checkpoint clean-up works from.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CkptFileList.h"
#include "config/CvCluster.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "KmDaemon.h"
#include "ScheddLockGuards.h"
#include "util/Debug.h"

void KmDaemon::recordCkptFileName(Step* step) {
  if (!step) return;
  StepVars& vars = step->stepVars();
  CvCluster* cl = CvConfig::this_cluster;
  if (vars.checkpoint() == StepVars::CHECKPOINT_NO || !cl || cl->get_int(CV_VarCkptCleanupInterval) <= 0) return;
  string name = vars.ckpt_file;
  if (name.length() == 0 || name[0] != '/') name = vars.ckptDir() + "/" + vars.ckpt_file;
  if (strpbrk(name.c_str(), "\n\r")) {
    // One name per line: a name with a line break would be read back as
    // names the step never had, and the clean-up would remove those.
    dprintfx(D_ALWAYS, "%s: The checkpoint file name of the step holds a line break; it is not recorded.\n",
             step->id().c_str());
    return;
  }
  string line = name + "\n";
  string path = spoolDirectory() + "/ckpt_file_list";
  CkptCleanupGuard listHold(*this, "void KmDaemon::recordCkptFileName(Step*)");
  int fd = openCkptFileList(path);
  if (fd < 0) {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n", step->id().c_str(), path.c_str(),
             O_WRONLY | O_CREAT | O_APPEND, err, strerror(err));
    return;
  }
  ssize_t n = write(fd, line.c_str(), line.length());
  if (n == static_cast<ssize_t>(line.length())) {
    dprintfx(D_SPOOL, "%s: Wrote checkpoint basename, %s, to file %s.\n", step->id().c_str(), name.c_str(),
             path.c_str());
  } else {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: Cannot write checkpoint basename, %s, to file %s. errno=%d [%s]\n", step->id().c_str(),
             name.c_str(), path.c_str(), err, strerror(err));
  }
  close(fd);
}
