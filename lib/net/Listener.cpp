#include "net/Listener.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "net/CvSocket.h"
#include "net/ListenInfo.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {

struct LoopArgs {
  ListenInfo* info;
  Listener::Handler handler;
  void* arg;
};

// A connection that went away before it was accepted: take the next one.
bool connection_gone(int err) {
  return err == ECONNABORTED || err == EPROTO || err == EPERM || err == EINTR;
}

// Errors that pass when connections end or descriptors are freed: wait a
// little and go on rather than give up the listener.
bool transient(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

void accept_loop(void* p) {
  LoopArgs a = *static_cast<LoopArgs*>(p);
  delete static_cast<LoopArgs*>(p);
  ListenInfo* info = a.info;
  info->setThreadId();
  CvSocket* sock = info->getSocket();
  // Non-blocking, so that a connection that goes away between the wake-up
  // and the accept cannot hold the thread in accept.
  sock->setNonBlocking(true);
  while (info->markWaiting()) {
    int ready = info->waitForInput();
    if (!info->markBusy()) break;
    if (ready < 0) {
      dprintfx(D_ALWAYS, "%s: listener %s: wait failed. errno=%d [%s]\n", dprintf_command(),
               info->identity().c_str(), errno, strerror(errno));
      break;
    }
    if (ready == 0) continue;
    bool failed = false;
    // Drain the queue; a wake-up still ends the loop between connections.
    while (info->threadState() == ListenInfo::THREAD_BUSY) {
      CvSocket* c = sock->accept();
      if (c) {
        a.handler(c, a.arg);
        continue;
      }
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) break;
      if (connection_gone(err)) continue;
      if (transient(err)) {
        dprintfx(D_ALWAYS, "%s: listener %s: accept failed. errno=%d [%s]\n", dprintf_command(),
                 info->identity().c_str(), err, strerror(err));
        // Back off without spinning: a wake-up still ends the wait at once.
        if (info->markWaiting()) {
          pollfd none{-1, 0, 0};
          ::poll(&none, 0, 100);
          if (!info->markBusy()) failed = true;
        } else {
          failed = true;
        }
        break;
      }
      dprintfx(D_ALWAYS, "%s: listener %s: accept failed. errno=%d [%s]\n", dprintf_command(),
               info->identity().c_str(), err, strerror(err));
      failed = true;
      break;
    }
    if (failed) break;
  }
  sock->setNonBlocking(false);
  info->threadEnded();
}

}  // namespace

int Listener::start(ListenInfo* info, Handler handler, void* arg, const char* name) {
  if (!info || !handler) {
    errno = EINVAL;
    return -1;
  }
  CvSocket* sock = info->getSocket();
  if (!sock || sock->fd() < 0) {
    errno = EBADF;
    return -1;
  }
  if (info->activate() != 0) return -1;
  auto* args = new LoopArgs{info, handler, arg};
  ThreadAttrs attrs;
  int rc = Thread::start(attrs, accept_loop, args, 0, name ? name : "listener");
  if (rc < 0) {
    delete args;
    info->threadEnded();
  }
  return rc;
}

int Listener::stop(ListenInfo* info, int timeout_ms) {
  if (!info) return 1;
  info->wakeUpListenThread();
  return info->waitTillInactive(timeout_ms);
}
