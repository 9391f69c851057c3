// LockedDispatch runs the callbacks of one owner (a child process record, a
// timer event) later, each on a thread of its own, under the starter's
// Configuration lock held for writing, so that a child's exit, a readable
// pipe and a timer take their turn with the inbound commands one at a time.
//
// It exists because the framework delivers a child's end on its signal
// thread with the process manager's child table locked, and runs timer
// events on the timer thread while cancel() waits for them: blocking there
// on the Configuration lock would deadlock with a holder of the lock that
// starts a child or cancels the timer. The framework has no descriptor
// watcher either; watch() is the smallest one the starter needs.
//
// post(fn) runs fn once, soon. watch(fd, fn) runs fn once when fd has become
// readable (data, end of file or an error); a watch() for the same fd made
// from inside that fn renews the watch on the same thread.
//
// Ownership: the threads keep the dispatch's own shared state alive, never
// the owner. cancel() (also run by the destructor) makes every callback that
// has not begun do nothing and wakes the watchers, so the owner may be
// deleted right after it, also from inside one of its own callbacks.
// REQUIRES for cancel() and the destructor: the Configuration lock is held
// by the caller, or no callback of this dispatch can be running on another
// thread.
// Failures: post and watch answer 0, or -1 (logged) when no thread could be
// started or the dispatch is cancelled; nothing will run then.
// The lock is the Configuration lock of the process's CvNetProcess; a
// process without one (unit tests) gets a lock of this class instead.
#pragma once

#include <functional>
#include <memory>

class SemaphoreConfig;

class LockedDispatch {
 public:
  LockedDispatch();
  ~LockedDispatch();
  LockedDispatch(const LockedDispatch&) = delete;
  LockedDispatch& operator=(const LockedDispatch&) = delete;

  int post(std::function<void()> fn);
  int watch(int fd, std::function<void()> fn);
  void cancel();
  bool cancelled() const;

  // True on a thread while it runs a callback (of any dispatch) or
  // runLocked: the caller holds the lock.
  static bool inCallback();
  // Runs fn on the calling thread under the lock, as a callback runs.
  static void runLocked(const std::function<void()>& fn);
  static SemaphoreConfig& lock();

 private:
  struct State;
  struct Run;
  static void entry(void* run);
  int start(Run* run);

  std::shared_ptr<State> state_;
};
