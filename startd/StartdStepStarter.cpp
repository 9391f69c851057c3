// The step's connection to its starter: the command socket and its queue,
// the passing of an open connection, the fetch and the ping of a step
// rebuilt after a restart.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/CvSocket.h"
#include "net/MachineQueue.h"
#include "sdo/CvStream.h"
#include "PingOutboundTransaction.h"
#include "SendJobOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "thread/Semaphore.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
string comm_path(int pid, const char* suffix) {
  return string::format("%s/.%d%s", Startd::theStartd->commDirectory().c_str(), pid, suffix);
}
}  // namespace

const char* StartdStep::starterUnixPath() {
  if (starter_unix_path.empty()) starter_unix_path = comm_path(StarterPid, "_startd_sun");
  return starter_unix_path.c_str();
}

const char* StartdStep::realStarterUnixPath() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "%s: Enter(%d, %d).\n", fn, StarterPid, real_StarterPid);
  if (starter_unix_path.empty()) starter_unix_path = comm_path(real_StarterPid, "_startd_sun");
  dprintfx(D_FULLDEBUG, "%s: real pid = %d, %s\n", fn, real_StarterPid, starter_unix_path.c_str());
  return starter_unix_path.c_str();
}

MachineQueue* StartdStep::unixStreamQueue() {
  // A new queue's first reference is the step's.
  if (!starter_unix_stream_queue)
    starter_unix_stream_queue =
        Ref<MachineQueue>::adopt(new MachineQueue(starterUnixPath(), SockStream), nullptr);
  return starter_unix_stream_queue.get();
}

MachineQueue* StartdStep::realUnixStreamQueue() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "%s: Enter(%p)\n", fn, static_cast<void*>(starter_unix_stream_queue.get()));
  if (starter_unix_stream_queue) {
    string what = starter_unix_stream_queue->identify();
    int n = starter_unix_stream_queue->display_ref() - 1;
    starter_unix_stream_queue.reset();
    dprintfx(D_REFCOUNT, "%s: Machine Queue %s reference count decremented to %d\n", fn, what.c_str(), n);
  }
  // The path of the wrapper's socket may be cached already (an order went
  // out before the starter asked for its step): the real starter's own
  // socket takes its place.
  starter_unix_path = string();
  starter_unix_stream_queue =
      Ref<MachineQueue>::adopt(new MachineQueue(realStarterUnixPath(), SockStream), nullptr);
  dprintfx(D_FULLDEBUG, "%s: Leave(%p)\n", fn, static_cast<void*>(starter_unix_stream_queue.get()));
  return starter_unix_stream_queue.get();
}

CvSocket* StartdStep::contact_starter() {
  string path = comm_path(StarterPid, "_pos_sun");
  auto* s = new CvSocket(AF_UNIX, SOCK_STREAM);
  if (s->fd() < 0) {
    // No socket at all (no descriptor left, say): not the same as a
    // starter that does not listen.
    int err = errno;
    dprintfx(D_ALWAYS, "STARTD_INIT: Job %s cannot make a socket to contact its starter, errno = %d.\n",
             id().c_str(), err);
    delete s;
    errno = err;
    return nullptr;
  }
  if (s->connectUnix(path.c_str(), 10000) != 0) {
    int err = errno;
    dprintfx(D_ALWAYS, "STARTD_INIT: Job %s can't contact starter, errno = %d.\n", id().c_str(), err);
    delete s;
    errno = err;
    return nullptr;
  }
  return s;
}

void StartdStep::pass_open_socket(CvStream& stream, int code) {
  // Our own copy of the connection's descriptor; the stream lets go of its
  // own at once, so the passed connection is the starter's alone.
  int fd = stream.get_fd() >= 0 ? dup(stream.get_fd()) : -1;
  stream.close();
  if (fd < 0) return;
  int off = 0;
  ioctl(fd, FIONBIO, &off);
  CvSocket* s = contact_starter();
  if (!s) {
    dprintfx(D_ALWAYS, "PASS_OPEN_SOCKET: Job %s Cannot contact starter. errno = %d\n", id().c_str(), errno);
    ::close(fd);
    return;
  }
  int32_t word = code;
  if (s->write(&word, sizeof word) != static_cast<ssize_t>(sizeof word)) {
    dprintfx(D_ALWAYS, "PASS_OPEN_SOCKET: Job %s Cannot send command to starter. errno = %d\n", id().c_str(), errno);
    delete s;
    ::close(fd);
    return;
  }
  char data[2] = {0, 0};
  iovec iov{data, sizeof data};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  memset(control, 0, sizeof control);
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &fd, sizeof fd);
  if (sendmsg(s->fd(), &msg, MSG_NOSIGNAL) != 2)
    dprintfx(D_ALWAYS, "PASS_OPEN_SOCKET Job %s Cannot pass fd to starter. errno = %d\n", id().c_str(), errno);
  delete s;
  ::close(fd);
}

namespace {
// Queues the transaction made for done on the step's starter queue and
// waits until its destructor has posted done (carried out or given up).
template <class Transaction>
void exchange_and_wait(StartdStep* step, MachineQueue* q) {
  Semaphore done(0, 0);
  auto* t = new Transaction(step, done);
  if (!q->enQueue(t)) {
    // Nobody holds a transaction that no queue took: this disposes of it.
    Ref<Transaction> dropped(t, __PRETTY_FUNCTION__);
  }
  done.p();
  done.v();
}
}  // namespace

void StartdStep::fetchJob() { exchange_and_wait<SendJobOutboundTransaction>(this, unixStreamQueue()); }

void StartdStep::queueDeferredStatus() { exchange_and_wait<PingOutboundTransaction>(this, unixStreamQueue()); }
