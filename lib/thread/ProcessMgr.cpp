#include "thread/ProcessMgr.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>
#include <vector>

#include "thread/Event.h"
#include "thread/FileDesc.h"
#include "thread/Process.h"
#include "thread/Thread.h"
#include "util/Debug.h"

ProcessMgr::ProcessMgr() = default;
ProcessMgr::~ProcessMgr() = default;

void ProcessMgr::init() {
  if (did_init) return;
  did_init = 1;
  if (Thread::register_signal_handler(SIGCHLD, Process::handle) != 0)
    dprintfx(D_ALWAYS, "ProcessMgr: cannot install the SIGCHLD handler, errno = %d.\n", errno);
}

void ProcessMgr::lock() {
  init();
}

int ProcessMgr::spawn(Process* p) {
  // Held around the hooks too, so that did_init is only touched by one
  // spawning thread at a time.
  std::lock_guard<std::recursive_mutex> g(table_mtx_);
  lock();
  int pid = fork(p);
  int saved = errno;
  unlock();
  errno = saved;
  return pid;
}

int ProcessMgr::fork(Process* p) {
  if (!p || !p->request_) {
    errno = EINVAL;
    return -1;
  }
  Process::StartRequest* r = p->request_;
  // Everything the child needs is prepared here: the child may not allocate.
  std::vector<int> src(static_cast<size_t>(r->nfds) + 1, -1);
  std::vector<int> tmp(static_cast<size_t>(r->nfds) + 1, -1);
  for (int i = 0; i < r->nfds; i++)
    if (r->fds && r->fds[i]) src[i] = r->fds[i]->fd();

  std::lock_guard<std::recursive_mutex> g(table_mtx_);
  p->exited_ = false;
  p->exit_status_ = 0;
  p->usage_ = {};
  if (p->execOnly()) {
    // Recorded under the lock as below: a child that ends at once is not
    // missed. Any failure here takes the usual way, which tells it as before.
    pid_t pid = p->spawn_direct(src.data(), r->nfds);
    if (pid > 0) {
      p->pid_ = pid;
      children_[pid] = p;
      return pid;
    }
  }
  // No signal is taken between the fork and the child's reset of the
  // handlers: a signal meant for the child (the stop of a daemon that is just
  // starting) would otherwise run the parent's handler in the child, be lost
  // there and leave the program running once it is exec'd.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_t pid = ::fork();
  if (pid == 0) p->child_start(src.data(), tmp.data(), r->nfds);
  int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = fork_errno;
  if (pid < 0) {
    int saved = errno;
    p->pid_ = -1;
    p->init_failure();
    errno = saved;
    return -1;
  }
  p->pid_ = pid;
  children_[pid] = p;
  return pid;
}

void ProcessMgr::post(Process* p) {
  SynchronizationEvent* ev = p->exitEvent();
  int status = p->exit_status_.load();
  p->terminated();
  if (!ev) return;
  if (auto* e = dynamic_cast<Event*>(ev))
    e->post(status);
  else
    ev->post_ready();
}

void ProcessMgr::reap() {
  std::lock_guard<std::recursive_mutex> g(table_mtx_);
  struct Ended {
    Process* p;
    int status;
    struct rusage usage;
  };
  std::vector<Ended> ended;
  for (auto it = children_.begin(); it != children_.end();) {
    int status = 0;
    struct rusage usage {};  // written only when the child is reaped
    pid_t r;
    do {
      r = wait4(it->first, &status, WNOHANG, &usage);
    } while (r < 0 && errno == EINTR);
    if (r == it->first || (r < 0 && errno == ECHILD)) {
      ended.push_back({it->second, r == it->first ? status : -1, usage});
      it = children_.erase(it);
    } else {
      ++it;
    }
  }
  // Delivered after the scan: terminated() may start new children, which
  // changes the table.
  for (auto& [p, status, usage] : ended) {
    if (!p) continue;
    p->usage_ = usage;
    p->exit_status_ = status;
    p->exited_ = true;
    post(p);
  }
}

void ProcessMgr::forget(Process* p) {
  std::lock_guard<std::recursive_mutex> g(table_mtx_);
  for (auto& [pid, proc] : children_)
    if (proc == p) proc = nullptr;
}
