// ThreadFsIdentity lets one thread of a multithreaded daemon touch files as
// another user: for its lifetime the calling thread's filesystem uid and gid
// (the ids the kernel checks and gives to new files) are the given ones,
// then they return to what they were. Unlike seteuid, which the C library
// applies to every thread of the process, this changes the calling thread
// alone, so the daemon's other threads go on creating their files as
// themselves.
//
// Use it on one thread only (an object is never handed to another thread).
// ok() is false when the switch did not take (the process lacks the right to
// take the ids); the thread then keeps its own ids and the caller decides
// whether to go on. An id of -1 leaves that id as it is.
#pragma once

#include <sys/types.h>

class ThreadFsIdentity {
 public:
  ThreadFsIdentity(uid_t uid, gid_t gid);
  ~ThreadFsIdentity();
  ThreadFsIdentity(const ThreadFsIdentity&) = delete;
  ThreadFsIdentity& operator=(const ThreadFsIdentity&) = delete;

  bool ok() const { return ok_; }

 private:
  uid_t old_uid_;
  gid_t old_gid_;
  bool uid_set_ = false;
  bool gid_set_ = false;
  bool ok_ = true;
};
