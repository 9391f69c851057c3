// The list of checkpoint files that the checkpoint clean-up works from.
#include <fcntl.h>
#include <pwd.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include "config/CvCluster.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "KmDaemon.h"
#include "net/PeerIdentity.h"
#include "ScheddLockGuards.h"
#include "thread/FileDesc.h"
#include "thread/ThreadFsIdentity.h"
#include "util/Debug.h"

namespace {
// The product account's uid and gid (-1 each when it has none).
void product_ids(uid_t& uid, gid_t& gid) {
  uid = static_cast<uid_t>(-1);
  gid = static_cast<gid_t>(-1);
  string name = PeerIdentity::productAccount();
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &found) == 0 && found) {
    uid = found->pw_uid;
    gid = found->pw_gid;
  }
}
}  // namespace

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
  uid_t uid;
  gid_t gid;
  product_ids(uid, gid);
  // This thread's file identity only: a process-wide switch would have the
  // spool files other threads write meanwhile made (or refused) as the
  // product account.
  ThreadFsIdentity as_product(uid, gid);
  CkptCleanupGuard listHold(*this, "void KmDaemon::recordCkptFileName(Step*)");
  int flags = O_WRONLY | O_CREAT | O_APPEND;
  FileDesc* fd = FileDesc::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (!fd) {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n", step->id().c_str(), path.c_str(),
             flags, err, strerror(err));
    return;
  }
  ssize_t n = fd->write(line.c_str(), line.length());
  if (n == static_cast<ssize_t>(line.length())) {
    dprintfx(D_SPOOL, "%s: Wrote checkpoint basename, %s, to file %s.\n", step->id().c_str(), name.c_str(),
             path.c_str());
  } else {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: Cannot write checkpoint basename, %s, to file %s. errno=%d [%s]\n", step->id().c_str(),
             name.c_str(), path.c_str(), err, strerror(err));
  }
  delete fd;
}
