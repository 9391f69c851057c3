#include "LockedDispatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "fwork/CvNetProcess.h"
#include "fwork/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "util/Debug.h"

struct LockedDispatch::State {
  std::atomic<bool> cancelled{false};
  // Level-triggered wake-up of the watchers: written once by cancel() and
  // never read, so every later poll returns at once. Made by the first
  // watch(), so that a record without a pipe holds no descriptor.
  std::atomic<int> wake_fd{-1};
  ~State() {
    if (wake_fd >= 0) close(wake_fd);
  }
};

struct LockedDispatch::Run {
  std::shared_ptr<State> state;
  std::function<void()> fn;
  int fd = -1;  // -1: a post
  // Set by a watch() renewal from inside fn.
  bool renew = false;
  std::function<void()> next;
};

namespace {
// The run whose callback this thread is running, so that watch() from inside
// it renews instead of starting another thread.
thread_local void* t_current_run = nullptr;
thread_local int t_callback_depth = 0;

struct CallbackScope {
  explicit CallbackScope(void* run) : saved_(t_current_run) {
    t_current_run = run;
    t_callback_depth++;
  }
  ~CallbackScope() {
    t_callback_depth--;
    t_current_run = saved_;
  }
  void* saved_;
};
}  // namespace

LockedDispatch::LockedDispatch() : state_(std::make_shared<State>()) {}

LockedDispatch::~LockedDispatch() { cancel(); }

SemaphoreConfig& LockedDispatch::lock() {
  static SemaphoreConfig own;
  return CvNetProcess::theCvNetProcess ? CvNetProcess::theCvNetProcess->configLock : own;
}

bool LockedDispatch::inCallback() { return t_callback_depth > 0; }

void LockedDispatch::runLocked(const std::function<void()>& fn) {
  SemaphoreConfig& l = lock();
  l.lockConfigWrite(__PRETTY_FUNCTION__);
  {
    CallbackScope scope(nullptr);
    fn();
  }
  l.unlockConfig(__PRETTY_FUNCTION__);
}

void LockedDispatch::cancel() {
  if (state_->cancelled.exchange(true)) return;
  int wake = state_->wake_fd;
  if (wake >= 0) {
    uint64_t one = 1;
    if (write(wake, &one, sizeof one) < 0) {
      // The counter cannot overflow from one write; nothing to do.
    }
  }
}

bool LockedDispatch::cancelled() const { return state_->cancelled.load(); }

int LockedDispatch::post(std::function<void()> fn) {
  auto* run = new Run;
  run->state = state_;
  run->fn = std::move(fn);
  return start(run);
}

int LockedDispatch::watch(int fd, std::function<void()> fn) {
  auto* current = static_cast<Run*>(t_current_run);
  if (current && current->state == state_ && current->fd == fd) {
    current->renew = true;
    current->next = std::move(fn);
    return 0;
  }
  if (state_->wake_fd < 0) state_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0 || state_->wake_fd < 0) {
    dprintfx(D_ALWAYS, "LockedDispatch: cannot watch descriptor %d.\n", fd);
    return -1;
  }
  auto* run = new Run;
  run->state = state_;
  run->fn = std::move(fn);
  run->fd = fd;
  return start(run);
}

int LockedDispatch::start(Run* run) {
  if (state_->cancelled.load()) {
    delete run;
    return -1;
  }
  ThreadAttrs attrs;
  int rc = Thread::start(attrs, entry, run, 0, run->fd < 0 ? "starter callback" : "starter pipe watcher");
  if (rc < 0) {
    dprintfx(D_ALWAYS, "LockedDispatch: cannot start a thread, rc = %d.\n", rc);
    delete run;
    return -1;
  }
  return 0;
}

void LockedDispatch::entry(void* arg) {
  std::unique_ptr<Run> run(static_cast<Run*>(arg));
  State& st = *run->state;
  for (;;) {
    if (run->fd >= 0) {
      pollfd fds[2] = {{run->fd, POLLIN, 0}, {st.wake_fd.load(), POLLIN, 0}};
      int n;
      do {
        n = poll(fds, 2, -1);
      } while (n < 0 && errno == EINTR);
      if (n < 0) dprintfx(D_ALWAYS, "LockedDispatch: poll failed, errno = %d [%s].\n", errno, strerror(errno));
    }
    if (st.cancelled.load()) return;
    SemaphoreConfig& l = lock();
    l.lockConfigWrite(__PRETTY_FUNCTION__);
    bool again = false;
    if (!st.cancelled.load()) {
      run->renew = false;
      {
        CallbackScope scope(run.get());
        run->fn();
      }
      // The callback may have deleted the owner, which cancels.
      again = run->renew && !st.cancelled.load();
    }
    l.unlockConfig(__PRETTY_FUNCTION__);
    if (!again) return;
    run->fn = std::move(run->next);
    run->next = nullptr;
  }
}
