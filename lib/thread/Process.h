// Process is the record of one child program that the framework starts.
//
// spawnv / spawnve record a start request (replacing any earlier one) and
// hand the process to the installed process manager
// (ProcessQueuedInterrupt::process_manager), which forks. In the child:
// descriptor i of the request's array becomes descriptor i (null slots are
// closed), every other descriptor is closed, initialize() runs, then
// execIt(); when execIt returns, exec_failure() runs and the child exits with
// status 127. In the parent, when the child ends, the exit status is stored,
// terminated() runs and the request's exit event is posted with the raw wait
// status (an Event gets post(status), any other waitable post_ready()).
// No shell is involved: the program gets the argument vector as it is.
//
// A subclass whose child does nothing of its own between fork and exec says
// so with execOnly(): the manager then starts the program without copying
// the parent (posix_spawn, so a large threaded parent does not pay for its
// address space), with the same descriptors, signal dispositions and mask
// as above. Should the program fail to start that way, the manager starts
// it the usual way, so a program that cannot be run still shows as a child
// that exits with 127, after initialize() and exec_failure() ran.
//
// Ownership: the request keeps its own copies of the path, the arguments and
// the environment. The exit event and the descriptor array stay the
// caller's: the array and its descriptors only have to live until spawnv
// returns, and the caller closes its own ends afterwards. The event must
// outlive the child. The caller deletes the Process; deleting it while its
// child runs is allowed (the child is still reaped, nobody is told).
//
// Deleting races with the delivery of the child's end, which calls the
// virtual terminated() on the signal thread. detach() settles the race: when
// it returns no delivery is running and none will start for the current
// child. ~Process calls it, but only after a subclass's own part is gone, so
// a subclass that overrides terminated() calls detach() first in its own
// destructor.
//
// Threads: terminated() runs on the framework's signal thread with the
// manager's child table locked; it may start further processes but must not
// delete this Process or wait for threads that start processes (nor for a
// thread that is deleting a Process). One child per Process at a time.
// Failures: spawnv answers the child's pid, or a negative value with errno
// set when the child could not be started (no manager installed: EINVAL).
#pragma once

#include <sys/resource.h>

#include <atomic>

class FileDesc;
class SynchronizationEvent;
class ProcessMgr;

class Process {
 public:
  Process();
  virtual ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // In the child: replaces it with the request's program (execv, or execve
  // when the request has an environment). Answers only on failure (-1).
  virtual int execIt();
  // In the parent: the child could not be started (fork failed).
  virtual void init_failure();
  // In the child, after the descriptors are set up, before execIt.
  virtual void initialize();
  // In the child, when execIt returned; errno is that of the exec.
  virtual void exec_failure();
  // In the parent, on the signal thread, once the child has ended.
  virtual void terminated();
  // In the parent, on the spawning thread, just before the start: true when
  // the child needs nothing but the exec (execIt of the base, and nothing
  // that initialize() would change at this start). The base answers false.
  virtual bool execOnly() const;

  int spawnv(SynchronizationEvent* event, int nfds, FileDesc** fds, const char* path, char* const* argv);
  // As spawnv, with envp (null-terminated "NAME=value" texts) as the
  // program's whole environment; a null envp keeps the process's own.
  int spawnve(SynchronizationEvent* event, int nfds, FileDesc** fds, const char* path, char* const* argv,
              char* const* envp);

  // Stops the delivery of the current child's end: waits for a delivery in
  // progress (other than one on the calling thread) and takes the child off
  // the manager's table, so it is reaped unseen. Nothing to do before a
  // spawn or after the end was delivered; calling it again does nothing.
  void detach();

  // SIGCHLD handler: reaps the installed manager's ended children.
  static void handle(int sig);

  // The child's pid, 0 before any start, -1 after a failed one.
  int getPid() const { return pid_.load(); }
  bool hasExited() const { return exited_.load(); }
  // The raw wait status of the ended child (-1 when it could not be
  // collected); meaningful once hasExited().
  int exitStatus() const { return exit_status_.load(); }
  // The ended child's resource usage as the kernel gave it when the child
  // was reaped (all zero before that, or when it could not be collected);
  // meaningful once hasExited().
  const struct rusage& usage() const { return usage_; }

  // The pending request (null before the first spawn).
  const char* path() const;
  char* const* args() const;
  char* const* env() const;
  SynchronizationEvent* exitEvent() const;

 private:
  friend class ProcessMgr;

  // Kind 1 is a spawn; the word after it is unused and 0.
  struct StartRequest {
    int kind = 1;
    int reserved = 0;
    SynchronizationEvent* event = nullptr;
    int nfds = 0;
    FileDesc** fds = nullptr;
    char* path = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;  // null: inherit the process's environment
    ~StartRequest();
  };

  // Runs in the child; never returns. src[i] is the parent descriptor for
  // slot i (-1 for none); tmp has nfds free words.
  [[noreturn]] void child_start(const int* src, int* tmp, int nfds);
  // Starts the request with posix_spawn, src as for child_start: the pid,
  // or -1 with errno set (nothing was started, or a child that could not
  // exec was already collected).
  int spawn_direct(const int* src, int nfds);

  StartRequest* request_ = nullptr;
  std::atomic<int> pid_{0};
  std::atomic<bool> exited_{false};
  std::atomic<int> exit_status_{0};
  // Written before exited_ is set, read after it.
  struct rusage usage_ {};
};
