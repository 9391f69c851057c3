#include "spool/DirectorySync.h"

#include <cerrno>

#include "spool/SpoolFiles.h"
#include "thread/Thread.h"

int DirectorySync::sync(const string& dir) {
  Waiter w;
  w.dir = &dir;
  {
    Thread::BlockingSection wait;
    std::unique_lock<std::mutex> g(mutex_);
    pending_.push_back(&w);
    while (!w.done) {
      if (syncing_) {
        done_.wait(g);
        continue;
      }
      // Every waiter of the group asked before this sync begins, so it
      // covers the entries each of them made.
      syncing_ = true;
      std::vector<Waiter*> group;
      group.swap(pending_);
      g.unlock();
      for (size_t i = 0; i < group.size(); ++i) {
        Waiter* x = group[i];
        // A directory already synced for an earlier waiter of the group
        // gives this one the same answer.
        size_t same = 0;
        while (same < i && !(*group[same]->dir == *x->dir)) ++same;
        if (same < i) {
          x->rc = group[same]->rc;
          x->err = group[same]->err;
          continue;
        }
        x->rc = sync_directory(*x->dir);
        x->err = x->rc == 0 ? 0 : errno;
      }
      g.lock();
      syncing_ = false;
      for (Waiter* x : group) x->done = true;
      done_.notify_all();
    }
  }
  errno = w.err;
  return w.rc;
}
