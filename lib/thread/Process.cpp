#include "thread/Process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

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
