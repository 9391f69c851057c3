// DirectorySync makes new entries of directories durable for many threads
// at once: a thread that made entries (created or renamed files) asks for
// its directory to be synced; threads that ask while a sync is under way
// wait for it to end, and the first of them then syncs once for all that
// asked meanwhile (one sync per directory named among them). Each answers
// once a sync that began after it asked has ended.
//
// Failures: sync answers 0, or -1 with errno set as sync_directory
// (SpoolFiles.h) gave it for that thread's directory.
// Thread safety: any thread may call sync; a caller holding the framework's
// thread control gives it up while it waits and syncs and has it again when
// sync answers, so it must hold no lock that a thread holding the control
// may block on without giving the control up.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "util/String.h"

class DirectorySync {
 public:
  DirectorySync() = default;
  DirectorySync(const DirectorySync&) = delete;
  DirectorySync& operator=(const DirectorySync&) = delete;

  int sync(const string& dir);

 private:
  struct Waiter {
    const string* dir;
    int rc = -1;
    int err = 0;
    bool done = false;  // guarded by mutex_
  };
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<Waiter*> pending_;  // guarded by mutex_
  bool syncing_ = false;          // guarded by mutex_
};
