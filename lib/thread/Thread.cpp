#include "thread/Thread.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "util/Debug.h"

Thread* Thread::origin_thread = nullptr;

namespace {
std::mutex g_threads_lock;       // guards origin_thread and the counters
std::atomic<int> g_active{0};    // threads started through Thread::start and running
std::atomic<int> g_next_number{1};
std::atomic<bool> g_shut_down{false};
std::mutex g_control;            // the process-wide thread control
thread_local Thread* t_self = nullptr;

// Signal dispatch. A signal that every thread of the process blocks (a
// daemon's control signals and SIGCHLD: see Thread::create and
// leaveSignalsToTheSignalThread) stays pending until the signal thread reads
// it from a signalfd; no handler runs inside a signal for it, and one
// without a registered handler is dropped. A signal that
// reaches a thread that does not block it (a program that leaves its main
// thread open) runs on_signal there, which writes the number into a pipe
// that the signal thread reads. Either way the signal thread runs the
// registered handler.
constexpr int kMaxSig = 65;
void (*g_handlers[kMaxSig])(int) = {};
std::mutex g_sig_lock;
int g_sig_pipe[2] = {-1, -1};
int g_sig_fd = -1;  // the signalfd of the signals the threads block
bool g_sig_thread_started = false;

void on_signal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  if (g_sig_pipe[1] >= 0) {
    ssize_t r = write(g_sig_pipe[1], &b, 1);
    (void)r;
  }
  errno = saved;
}

// The signals that framework threads block (see Thread::trampoline): a
// child's end and the control signals that daemons take through
// register_signal_handler.
sigset_t worker_blocked_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGUSR1, SIGUSR2, SIGCONT}) sigaddset(&set, sig);
  return set;
}

void dispatch(int sig) {
  void (*h)(int) = nullptr;
  {
    std::lock_guard<std::mutex> g(g_sig_lock);
    if (sig > 0 && sig < kMaxSig) h = g_handlers[sig];
  }
  if (h) h(sig);
}

void* signal_thread(void*) {
  // Made with the worker signals blocked, which it keeps: it takes them
  // from the signalfd.
  for (;;) {
    // The thread waits in poll, not in a read: poll is never restarted after
    // a handler, so a signal that reaches this thread while it waits is
    // dispatched even where the handler runs late (ThreadSanitizer runs it
    // on the thread's next call), where a read that SA_RESTART resumes would
    // wait on for a byte that only that handler writes.
    pollfd ready[2] = {{g_sig_pipe[0], POLLIN, 0}, {g_sig_fd, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    if (ready[1].revents & POLLIN) {
      signalfd_siginfo info;
      while (read(g_sig_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        dispatch(static_cast<int>(info.ssi_signo));
    }
    if (!(ready[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    unsigned char b;
    ssize_t r = read(g_sig_pipe[0], &b, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return nullptr;
    dispatch(b);
  }
}
}  // namespace

struct Thread::StartRequest {
  int kind;
  void (*e1)(void*);
  void (*e2)(void*, void*);
  void (*e0)();
  void (*e3)(int, char**);
  void* a1;
  void* a2;
  int argc;
  char** argv;
  int control;
  Thread* self;
};

ThreadAttrs::ThreadAttrs() : flags(0) { pthread_attr_init(&attr); }
ThreadAttrs::~ThreadAttrs() { pthread_attr_destroy(&attr); }

Thread::Thread(int number, const char* name) : number_(number) {
  snprintf(name_, sizeof name_, "%s", name ? name : "");
}

int Thread::create(ThreadAttrs& attrs, void* (*entry)(void*), void* arg) {
  pthread_attr_setdetachstate(&attrs.attr, PTHREAD_CREATE_DETACHED);
  // The thread starts with the worker signals blocked, inherited from here:
  // blocking them only once it runs (trampoline) leaves a moment where one
  // taken on the new thread is lost, for a runtime that sets the thread up
  // only then.
  WorkerSignalsBlocked blocked;
  pthread_t tid;
  int rc = pthread_create(&tid, &attrs.attr, entry, arg);
  return rc == 0 ? 0 : -rc;
}

Thread::WorkerSignalsBlocked::WorkerSignalsBlocked() {
  sigset_t blocked = worker_blocked_signals();
  pthread_sigmask(SIG_BLOCK, &blocked, &before_);
}

Thread::WorkerSignalsBlocked::~WorkerSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

bool Thread::leaveSignalsToTheSignalThread() {
  {
    // Without a signal thread nobody would ever take them.
    std::lock_guard<std::mutex> g(g_sig_lock);
    if (!g_sig_thread_started) return false;
  }
  sigset_t blocked = worker_blocked_signals();
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  return true;
}

void Thread::initialize() {
  std::lock_guard<std::mutex> g(g_threads_lock);
  if (!origin_thread) {
    origin_thread = new Thread(0, "origin");
    if (!t_self) t_self = origin_thread;
  }
}

void Thread::shutdown() { g_shut_down = true; }

void Thread::clearSignalMask() {
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

int Thread::active_count() { return g_active.load(); }

Thread* Thread::getThread() {
  {
    std::lock_guard<std::mutex> g(g_threads_lock);
    if (!origin_thread) return nullptr;
  }
  if (!t_self) {
    // A thread the framework did not start: give it an object of its own for
    // the rest of its life.
    static thread_local struct Owner {
      Thread* t = nullptr;
      ~Owner() { delete t; }
    } owner;
    owner.t = new Thread(g_next_number++, "foreign");
    t_self = owner.t;
  }
  return t_self;
}

void Thread::gainControl() {
  Thread* self = getThread();
  if (!self) {
    initialize();
    self = getThread();
  }
  if (self->has_control_) return;
  g_control.lock();
  self->has_control_ = true;
}

void Thread::loseControl() {
  Thread* self = getThread();
  if (!self || !self->has_control_) return;
  self->has_control_ = false;
  g_control.unlock();
}

bool Thread::hasControl() {
  Thread* self = getThread();
  return self && self->has_control_;
}

void* Thread::trampoline(void* arg) {
  // SIGCHLD goes to the thread that started the child first, a signal sent
  // to the process to any thread that takes it. Framework threads block
  // both kinds, so they reach the main thread or the signal thread, which
  // wait for them in calls that a handler ends at once: a worker is not
  // interrupted, and a runtime that runs handlers late (on the thread's next
  // call, as ThreadSanitizer does) cannot leave a signal on a worker that
  // waits on or ends, where a stop order would be lost. A child gets an
  // empty mask (Process::child_start).
  sigset_t blocked = worker_blocked_signals();
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  StartRequest* req = static_cast<StartRequest*>(arg);
  t_self = req->self;
  if (req->control) gainControl();
  switch (req->kind) {
    case 0: req->e0(); break;
    case 1: req->e1(req->a1); break;
    case 2: req->e2(req->a1, req->a2); break;
    case 3: req->e3(req->argc, req->argv); break;
  }
  loseControl();
  t_self = nullptr;
  delete req->self;
  delete req;
  g_active--;
  return nullptr;
}

int Thread::start_request(ThreadAttrs& attrs, StartRequest* req, const char* name) {
  initialize();
  if (g_shut_down) {
    delete req;
    return SHUT_DOWN;
  }
  int number = g_next_number++;
  req->self = new Thread(number, name);
  g_active++;
  Thread* origin;
  {
    std::lock_guard<std::mutex> g(g_threads_lock);
    origin = origin_thread;
  }
  int rc = origin->create(attrs, trampoline, req);
  if (rc < 0) {
    g_active--;
    delete req->self;
    delete req;
    return rc;
  }
  return number;
}

namespace {
int report_start(const char* function, int rc) {
  if (rc == Thread::SHUT_DOWN) return rc;
  if (rc < 0) {
    dprintfx(D_ALWAYS, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n", function,
             Thread::active_count(), strerror(-rc));
  } else {
    if (dprintf_flag_is_set(D_THREAD))
      dprintfx(D_THREAD, "%s: Allocated new thread, running thread count = %d\n", function,
               Thread::active_count());
  }
  return rc;
}
}  // namespace

int Thread::start(ThreadAttrs& attrs, void (*entry)(void*), void* arg, int control, const char* name) {
  auto* r = new StartRequest{1, entry, nullptr, nullptr, nullptr, arg, nullptr, 0, nullptr, control, nullptr};
  return report_start(__PRETTY_FUNCTION__, start_request(attrs, r, name));
}

int Thread::start(ThreadAttrs& attrs, void (*entry)(void*, void*), void* a1, void* a2, int control,
                  const char* name) {
  auto* r = new StartRequest{2, nullptr, entry, nullptr, nullptr, a1, a2, 0, nullptr, control, nullptr};
  return report_start(__PRETTY_FUNCTION__, start_request(attrs, r, name));
}

int Thread::start(ThreadAttrs& attrs, void (*entry)(), int control, const char* name) {
  auto* r = new StartRequest{0, nullptr, nullptr, entry, nullptr, nullptr, nullptr, 0, nullptr, control, nullptr};
  return report_start(__PRETTY_FUNCTION__, start_request(attrs, r, name));
}

int Thread::start(ThreadAttrs& attrs, void (*entry)(int, char**), int argc, char** argv, int control,
                  const char* name) {
  auto* r = new StartRequest{3, nullptr, nullptr, nullptr, entry, nullptr, nullptr, argc, argv, control, nullptr};
  return report_start(__PRETTY_FUNCTION__, start_request(attrs, r, name));
}

int Thread::register_signal_handler(int sig, void (*handler)(int)) {
  if (sig <= 0 || sig >= kMaxSig) return -1;
  std::lock_guard<std::mutex> g(g_sig_lock);
  if (!g_sig_thread_started) {
    // Close-on-exec from the start: a fork on another thread between the
    // pipe and a later fcntl would hand the pipe to the child's program.
    if (pipe2(g_sig_pipe, O_CLOEXEC) != 0) return -1;
    fcntl(g_sig_pipe[1], F_SETFL, O_NONBLOCK);
    // Made once, for the signals the threads block (changing its mask while
    // the signal thread reads it would be a race for the sanitizer).
    sigset_t blocked = worker_blocked_signals();
    g_sig_fd = signalfd(-1, &blocked, SFD_CLOEXEC | SFD_NONBLOCK);
    if (g_sig_fd < 0) {
      close(g_sig_pipe[0]);
      close(g_sig_pipe[1]);
      g_sig_pipe[0] = g_sig_pipe[1] = -1;
      return -1;
    }
    pthread_t tid;
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    int rc;
    {
      // Opened by the thread itself once it runs (see Thread::create).
      WorkerSignalsBlocked blocked;
      rc = pthread_create(&tid, &a, signal_thread, nullptr);
    }
    pthread_attr_destroy(&a);
    if (rc != 0) {
      close(g_sig_fd);
      close(g_sig_pipe[0]);
      close(g_sig_pipe[1]);
      g_sig_fd = g_sig_pipe[0] = g_sig_pipe[1] = -1;
      return -1;
    }
    g_sig_thread_started = true;
  }
  g_handlers[sig] = handler;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(sig, &sa, nullptr) != 0) return -1;
  return 0;
}
