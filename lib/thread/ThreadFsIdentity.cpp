#include "thread/ThreadFsIdentity.h"

#include <sys/fsuid.h>

namespace {
// setfsuid and setfsgid answer the previous id whether or not they took;
// asking again with an impossible id reads the current one.
uid_t current_fsuid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }
gid_t current_fsgid() { return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))); }
}  // namespace

ThreadFsIdentity::ThreadFsIdentity(uid_t uid, gid_t gid) : old_uid_(current_fsuid()), old_gid_(current_fsgid()) {
  // The group first: once the uid is not root's, the group may no longer be
  // changed.
  if (gid != static_cast<gid_t>(-1) && gid != old_gid_) {
    setfsgid(gid);
    gid_set_ = current_fsgid() == gid;
    ok_ = gid_set_;
  }
  if (ok_ && uid != static_cast<uid_t>(-1) && uid != old_uid_) {
    setfsuid(uid);
    uid_set_ = current_fsuid() == uid;
    ok_ = uid_set_;
  }
  if (!ok_ && gid_set_) {
    setfsgid(old_gid_);
    gid_set_ = false;
  }
}

ThreadFsIdentity::~ThreadFsIdentity() {
  if (uid_set_) setfsuid(old_uid_);
  if (gid_set_) setfsgid(old_gid_);
}
