#include "net/ListenInfo.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "net/CvSocket.h"
#include "thread/Thread.h"

ListenInfo::ListenInfo(const char* id)
    : socket(nullptr),
      thread_state(THREAD_BUSY),
      thread_id(static_cast<pthread_t>(-1)),
      cv_thread_id(-1),
      _id(id),
      security_method(SEC_NOT_SET) {
  // Made now so that a wake-up can reach a thread from its first wait; a
  // failure here is retried by activate().
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

ListenInfo::~ListenInfo() {
  stopServing();
  if (socket) {
    socket->close();
    delete socket;
    socket = nullptr;
  }
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

void ListenInfo::stopServing() {
  if (isActive()) {
    deactivate();
    waitTillInactive(-1);
  }
}

int ListenInfo::close() {
  // The serving thread reads the socket until it leaves its loop.
  stopServing();
  if (socket) {
    socket->close();
    delete socket;
    socket = nullptr;
  }
  return 0;
}

CvSocket* ListenInfo::localConnect() {
  return nullptr;
}

const string& ListenInfo::identity() {
  return _id;
}

void ListenInfo::setSocket(CvSocket* s) {
  if (socket == s) return;
  if (socket) {
    socket->close();
    delete socket;
  }
  socket = s;
}

pthread_t ListenInfo::threadId() {
  std::lock_guard<std::mutex> g(m_);
  return thread_id;
}

int ListenInfo::CVthreadId() {
  std::lock_guard<std::mutex> g(m_);
  return cv_thread_id;
}

void ListenInfo::setThreadId() {
  Thread* t = Thread::getThread();
  std::lock_guard<std::mutex> g(m_);
  thread_id = pthread_self();
  cv_thread_id = t ? t->number() : -1;
}

void ListenInfo::drain_wake() {
  char buf[64];
  while (wake_[0] >= 0 && ::read(wake_[0], buf, sizeof buf) > 0) {
  }
}

int ListenInfo::activate() {
  std::lock_guard<std::mutex> g(m_);
  if (active_) {
    errno = EBUSY;
    return -1;
  }
  if (wake_[0] < 0 && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_[0] = wake_[1] = -1;
    return -1;
  }
  drain_wake();
  thread_state = THREAD_BUSY;
  active_ = true;
  return 0;
}

void ListenInfo::wakeUpListenThread() {
  std::lock_guard<std::mutex> g(m_);
  thread_state = THREAD_WOKEN;
  if (wake_[1] >= 0) {
    char b = 1;
    // A full pipe already holds a wake-up; nothing is lost by dropping this.
    ssize_t r = ::write(wake_[1], &b, 1);
    (void)r;
  }
}

void ListenInfo::deactivate() {
  wakeUpListenThread();
}

int ListenInfo::waitTillInactive(int timeout_ms) {
  std::unique_lock<std::mutex> g(m_);
  if (timeout_ms < 0) {
    cv_.wait(g, [this] { return !active_; });
    return 1;
  }
  return cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return !active_; }) ? 1 : 0;
}

void ListenInfo::threadEnded() {
  std::lock_guard<std::mutex> g(m_);
  active_ = false;
  cv_.notify_all();
}

bool ListenInfo::isActive() {
  std::lock_guard<std::mutex> g(m_);
  return active_;
}

bool ListenInfo::markWaiting() {
  int expected = THREAD_BUSY;
  return thread_state.compare_exchange_strong(expected, THREAD_WAITING);
}

bool ListenInfo::markBusy() {
  int expected = THREAD_WAITING;
  return thread_state.compare_exchange_strong(expected, THREAD_BUSY);
}

int ListenInfo::waitForInput(int timeout_ms) {
  if (!socket || socket->fd() < 0) {
    errno = EBADF;
    return -1;
  }
  int wake_fd;
  {
    std::lock_guard<std::mutex> g(m_);
    wake_fd = wake_[0];
  }
  pollfd p[2] = {{socket->fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (thread_state.load() == THREAD_WOKEN) return 0;
    int wait = -1;
    if (timeout_ms >= 0) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      if (left < 0) left = 0;
      wait = static_cast<int>(left);
    }
    int r = ::poll(p, wake_fd >= 0 ? 2 : 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (p[1].revents) return 0;
    if (p[0].revents & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
    return 1;
  }
}
