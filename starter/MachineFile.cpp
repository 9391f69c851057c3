#include "MachineFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "job/StepIdPath.h"
#include "util/Debug.h"
#include "util/WriteAll.h"

namespace {

// Takes uid/gid as the effective ids for the life of the object (through
// root when the current effective user is another); ok() says whether it
// could. The ids before are given back at the end.
class EffectiveIds {
 public:
  EffectiveIds(uid_t uid, gid_t gid) : uid_(geteuid()), gid_(getegid()) {
    if (uid_ == uid && gid_ == gid) {
      ok_ = true;
      return;
    }
    switched_ = true;
    ok_ = (uid_ == 0 || seteuid(0) == 0) && setegid(gid) == 0 && seteuid(uid) == 0;
    if (!ok_) err_ = errno ? errno : EPERM;
  }
  ~EffectiveIds() {
    if (!switched_) return;
    int saved = errno;
    // Each id is given back even when another could not be: a group left
    // behind must not keep the user from going back too.
    int err = 0;
    if (geteuid() != 0 && seteuid(0) != 0) err = errno;
    if (setegid(gid_) != 0 && err == 0) err = errno;
    if (seteuid(uid_) != 0 && err == 0) err = errno;
    if (err != 0)
      dprintfx(D_ALWAYS, "Cannot set the effective ids back to uid %d, gid %d (now uid %d, gid %d). errno=%d [%s]\n",
               static_cast<int>(uid_), static_cast<int>(gid_), static_cast<int>(geteuid()),
               static_cast<int>(getegid()), err, strerror(err));
    errno = saved;
  }
  EffectiveIds(const EffectiveIds&) = delete;
  EffectiveIds& operator=(const EffectiveIds&) = delete;
  bool ok() const { return ok_; }
  int error() const { return err_; }

 private:
  uid_t uid_;
  gid_t gid_;
  bool switched_ = false;
  bool ok_ = false;
  int err_ = 0;
};

}  // namespace

namespace machine_file {

string path(const string& execute_dir, const string& step_id) {
  if (!step_id_is_safe(step_id)) return string();
  return execute_dir + "/" + step_id + ".machinefile";
}

int write(const string& file, Vector<string>& hosts, uid_t uid, gid_t gid) {
  if (file.empty()) return EINVAL;
  EffectiveIds as(uid, gid);
  if (!as.ok()) return as.error();
  // Not truncated on open: whatever is at the path is checked first. A FIFO
  // planted there must not block the open (the caller holds the starter's
  // lock), hence O_NONBLOCK; it has no effect on a regular file.
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int err = 0;
  // Only a plain file of the writing user with no other name is written:
  // not a FIFO or device, not another user's file, not a hard link to a
  // file elsewhere that this would empty and open to everyone.
  struct stat st;
  if (fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode) || st.st_uid != uid || st.st_nlink != 1)
    err = EPERM;
  if (err == 0 && ftruncate(fd, 0) != 0) err = errno;
  // The mode the file gets whatever the umask, and whatever a file left at
  // the path had.
  if (err == 0 && fchmod(fd, 0644) != 0) err = errno;
  for (int i = 0; err == 0 && i < hosts.size(); ++i) {
    string line = hosts[i] + "\n";
    if (!write_all(fd, line.c_str(), static_cast<size_t>(line.length()))) err = errno ? errno : EIO;
  }
  if (close(fd) != 0 && err == 0) err = errno;
  return err;
}

int remove(const string& file, uid_t uid, gid_t gid) {
  if (file.empty()) return EINVAL;
  EffectiveIds as(uid, gid);
  if (!as.ok()) return as.error();
  if (unlink(file.c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

}  // namespace machine_file
