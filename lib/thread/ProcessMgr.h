// ProcessMgr starts child processes and delivers their ends. The process
// has one installed manager, ProcessQueuedInterrupt::process_manager, which
// must be set before the first spawn and before threads that spawn start;
// it is never deleted while children it started may still run.
//
// spawn(p) runs lock() (which runs init() and so installs the SIGCHLD
// handler once), forks through fork(p), runs unlock() and answers the pid or
// a negative value (errno set). fork(p) starts p's request in a new child and
// records pid -> p. On SIGCHLD the signal thread calls reap(), which collects
// each recorded child that has ended with waitpid(pid, WNOHANG) and hands it
// to post(p): store the status, terminated(), post the exit event.
//
// Only the recorded pids are waited for, so children that other code starts
// and waits for itself are never taken from it. A child that can no longer
// be waited for (ECHILD: someone else reaped it) is delivered with status -1,
// so no waiter hangs.
// Thread-safe: the child table is guarded by a recursive lock, held across
// fork and the recording of the pid (a child that ends at once is not missed)
// and while ended children are delivered.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>

class Process;

class ProcessMgr {
 public:
  ProcessMgr();
  virtual ~ProcessMgr();
  ProcessMgr(const ProcessMgr&) = delete;
  ProcessMgr& operator=(const ProcessMgr&) = delete;

  // The first call registers Process::handle for SIGCHLD with the thread
  // layer; later calls do nothing.
  virtual void init();
  virtual void lock();  // runs init()
  virtual void lock_in_destructor() {}
  virtual void unlock() {}
  virtual void ready() {}
  virtual int initial_code() { return 0; }
  virtual int spawn(Process* p);
  virtual int fork(Process* p);
  virtual void post(Process* p);

  // Collects every recorded child that has ended. Called by Process::handle;
  // harmless at any other time.
  void reap();

  // Set by the first init(); a plain flag.
  int did_init = 0;

 private:
  friend class Process;
  // A Process going away: its child, if still running, is reaped unseen.
  void forget(Process* p);

  std::recursive_mutex table_mtx_;
  std::map<pid_t, Process*> children_;  // null value: the Process was deleted
};
