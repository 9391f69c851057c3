#include "thread/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"

namespace {

char** copy_vector(char* const* v) {
  if (!v) return nullptr;
  size_t n = 0;
  while (v[n]) n++;
  char** out = new char*[n + 1];
  for (size_t i = 0; i < n; i++) out[i] = strdup(v[i]);
  out[n] = nullptr;
  return out;
}

void free_vector(char** v) {
  if (!v) return;
  for (size_t i = 0; v[i]; i++) free(v[i]);
  delete[] v;
}

// Only system calls from here on: the child of a threaded process may not
// allocate or take locks another thread could have held at fork time.
void close_from(int low) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(low), ~0U, 0) == 0) return;
#endif
  struct rlimit rl;
  long high = 65536;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    high = static_cast<long>(rl.rlim_cur);
  for (long fd = low; fd < high; fd++) close(static_cast<int>(fd));
}

// The C library keeps the signals from 32 up to SIGRTMIN for itself and
// refuses them to sigaction. Its posix_spawn leaves them ignored in the
// program it starts (the starter, say), and ignored they would pass on into
// every program started from there; a program of ours starts with them at
// their default, as it did from a forked daemon.
void default_library_signals() {
  struct {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
  } now{}, dfl{};
  dfl.handler = reinterpret_cast<void*>(SIG_DFL);
  for (int sig = 32; sig < SIGRTMIN; ++sig) {
    if (syscall(SYS_rt_sigaction, sig, nullptr, &now, sizeof now.mask) != 0) continue;
    if (now.handler == reinterpret_cast<void*>(SIG_IGN)) syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
  }
}

}  // namespace

Process::StartRequest::~StartRequest() {
  free(path);
  free_vector(argv);
  free_vector(envp);
}

Process::Process() = default;

Process::~Process() {
  detach();
  delete request_;
}

void Process::detach() {
  ProcessMgr* m = ProcessQueuedInterrupt::process_manager;
  if (!m || pid_.load() <= 0) return;
  m->lock_in_destructor();
  m->forget(this);
  m->unlock();
}

int Process::execIt() {
  if (!request_ || !request_->path) {
    errno = EINVAL;
    return -1;
  }
  char* fallback[2] = {request_->path, nullptr};
  char* const* argv = request_->argv ? request_->argv : fallback;
  if (request_->envp) return execve(request_->path, argv, request_->envp);
  return execv(request_->path, argv);
}

bool Process::execOnly() const { return false; }
void Process::init_failure() {}
void Process::initialize() {}
void Process::exec_failure() {}
void Process::terminated() {}

int Process::spawnv(SynchronizationEvent* event, int nfds, FileDesc** fds, const char* path,
                    char* const* argv) {
  return spawnve(event, nfds, fds, path, argv, nullptr);
}

int Process::spawnve(SynchronizationEvent* event, int nfds, FileDesc** fds, const char* path,
                     char* const* argv, char* const* envp) {
  delete request_;
  request_ = new StartRequest;
  request_->event = event;
  request_->nfds = nfds < 0 ? 0 : nfds;
  request_->fds = fds;
  request_->path = path ? strdup(path) : nullptr;
  request_->argv = copy_vector(argv);
  request_->envp = copy_vector(envp);
  ProcessMgr* m = ProcessQueuedInterrupt::process_manager;
  if (!m || !path) {
    pid_ = -1;
    errno = EINVAL;
    return -1;
  }
  return m->spawn(this);
}

void Process::handle(int) {
  ProcessMgr* m = ProcessQueuedInterrupt::process_manager;
  if (m) m->reap();
}

const char* Process::path() const {
  return request_ ? request_->path : nullptr;
}
char* const* Process::args() const {
  return request_ ? request_->argv : nullptr;
}
char* const* Process::env() const {
  return request_ ? request_->envp : nullptr;
}
SynchronizationEvent* Process::exitEvent() const {
  return request_ ? request_->event : nullptr;
}

void Process::child_start(const int* src, int* tmp, int nfds) {
  // The parent's handlers and mask must not leak into the program: an
  // ignored SIGPIPE or a blocked mask would survive exec. The child starts
  // with every signal blocked (ProcessMgr::fork); the parent's handlers go
  // before the mask opens, so that a signal sent to the child since the fork
  // takes its default action instead of running the parent's handler here.
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now;
    if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &now) != 0) continue;
    bool caught = (now.sa_flags & SA_SIGINFO) ? true : now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
    if (caught || sig == SIGPIPE || sig == SIGCHLD) sigaction(sig, &dfl, nullptr);
  }
  default_library_signals();
  Thread::clearSignalMask();

  // Move every source above the slot range first, so that a source whose
  // number is another slot's target is not overwritten before it is used.
  for (int i = 0; i < nfds; i++) {
    tmp[i] = -1;
    if (src[i] >= 0) {
      tmp[i] = fcntl(src[i], F_DUPFD_CLOEXEC, nfds);
      if (tmp[i] < 0) _exit(127);
    }
  }
  for (int i = 0; i < nfds; i++) {
    if (tmp[i] >= 0) {
      if (dup2(tmp[i], i) < 0) _exit(127);
    } else {
      close(i);
    }
  }
  close_from(nfds);

  initialize();
  execIt();
  exec_failure();
  _exit(127);
}

int Process::spawn_direct(const int* src, int nfds) {
  if (!request_ || !request_->path) {
    errno = EINVAL;
    return -1;
  }
  // The sources move above the slot range first, as in child_start; the
  // copies are close-on-exec and go again once the child has started.
  std::vector<int> tmp(static_cast<size_t>(nfds), -1);
  auto close_tmp = [&tmp] {
    int saved = errno;
    for (int t : tmp)
      if (t >= 0) close(t);
    errno = saved;
  };
  for (int i = 0; i < nfds; i++) {
    if (src[i] < 0) continue;
    tmp[i] = fcntl(src[i], F_DUPFD_CLOEXEC, nfds);
    if (tmp[i] < 0) {
      close_tmp();
      return -1;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int err = posix_spawn_file_actions_init(&actions);
  if (err != 0) {
    close_tmp();
    errno = err;
    return -1;
  }
  err = posix_spawnattr_init(&attr);
  if (err != 0) {
    posix_spawn_file_actions_destroy(&actions);
    close_tmp();
    errno = err;
    return -1;
  }
  for (int i = 0; i < nfds && err == 0; i++)
    err = tmp[i] >= 0 ? posix_spawn_file_actions_adddup2(&actions, tmp[i], i)
                      : posix_spawn_file_actions_addclose(&actions, i);
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&actions, nfds);
  // Caught signals take their default action in the child anyway; an
  // ignored SIGPIPE or SIGCHLD must not survive into the program, and the
  // program starts with an empty mask.
  sigset_t dfl, none;
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGPIPE);
  sigaddset(&dfl, SIGCHLD);
  sigemptyset(&none);
  if (err == 0) err = posix_spawnattr_setsigdefault(&attr, &dfl);
  if (err == 0) err = posix_spawnattr_setsigmask(&attr, &none);
  if (err == 0) err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  if (err == 0) {
    char* fallback[2] = {request_->path, nullptr};
    char* const* argv = request_->argv ? request_->argv : fallback;
    err = posix_spawn(&pid, request_->path, &actions, &attr, argv, request_->envp ? request_->envp : environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close_tmp();
  if (err != 0) {
    errno = err;
    return -1;
  }
  return pid;
}
