/*
 * Wraps a socket descriptor for stream and datagram traffic over IPv4, IPv6 and unix-domain
 * addresses, and for passing open descriptors between processes. The forms of bind and connect
 * that take text build a sockaddr first and hand it to the form that makes the system call.
 * Failures come back as -1, null or false with the reason in errno, so code that cleans up after
 * an error has to save errno first. Accepting or connecting also stores the peer's address, which
 * the peer methods otherwise fetch on first use.
 */
#include "net/CvSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "net/NameResolver.h"

namespace {

// Close-on-exec is set in the call that creates the descriptor, leaving no moment in which another
// thread's fork and exec could inherit it. On failure the constructor stores -1, which later calls
// report as EBADF.
int make_socket(int family, int type) {
  return ::socket(family, type | SOCK_CLOEXEC, 0);
}

// The monotonic clock does not jump when the system time is changed, so a time-out measured with
// it keeps its length.
long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int sock_option(int fd, int option) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  int v = 0;
  socklen_t len = sizeof v;
  if (getsockopt(fd, SOL_SOCKET, option, &v, &len) != 0) return -1;
  return v;
}

int unix_address(const char* path, sockaddr_un* sun, socklen_t* len) {
  if (!path || !*path) {
    errno = EINVAL;
    return -1;
  }
  size_t n = strlen(path);
  // The path needs room for its terminating zero, so a path exactly as long as sun_path is refused
  // instead of being cut short. The length covers the family field, the path and the zero:
  // "/tmp/s" counts 6 + 1 bytes after the offset of sun_path.
  if (n >= sizeof sun->sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memset(sun, 0, sizeof *sun);
  sun->sun_family = AF_UNIX;
  memcpy(sun->sun_path, path, n + 1);
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
  return 0;
}

}  // namespace

CvSocket::CvSocket(int family, int type) : FileDesc(make_socket(family, type)) {}

CvSocket::CvSocket(int fd) : FileDesc(fd) {}

CvSocket::~CvSocket() = default;

int CvSocket::socketPair(int type, CvSocket* pair[2]) {
  // Both entries are cleared first, so after a failure the caller finds null pointers. On success
  // the caller owns both sockets.
  pair[0] = pair[1] = nullptr;
  int fds[2];
  if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  pair[0] = new CvSocket(fds[0]);
  pair[1] = new CvSocket(fds[1]);
  return 0;
}

int CvSocket::family() {
  return sock_option(fd(), SO_DOMAIN);
}

int CvSocket::type() {
  return sock_option(fd(), SO_TYPE);
}

// Returns whatever has arrived, which may be less than n, and 0 at the end of a stream. With a
// deadline set it waits for data first, and fails with EAGAIN once the time is used up.
ssize_t CvSocket::read(void* buf, size_t n) {
  if (fd() < 0) {
    errno = EBADF;
    return -1;
  }
  if (has_deadline_ && !wait_readable()) return -1;
  ssize_t r;
  do {
    r = ::recv(fd(), buf, n, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Loops until all n bytes are handed over, since send may take only part of them. After -1 some
// bytes may already be on their way, so repeating the whole write could send them twice.
// MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
// process.
ssize_t CvSocket::write(const void* buf, size_t n) {
  if (fd() < 0) {
    errno = EBADF;
    return -1;
  }
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::send(fd(), p + done, n - done, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(n);
}

// Tries the cheapest reading first: an empty address means any interface, then a numeric address
// is parsed, and only then is the name looked up, if resolve allows it. A null or empty address
// therefore never reaches the resolver.
int CvSocket::makeAddress(int family, const char* address, int port, bool resolve, sockaddr_storage* out,
                          socklen_t* len) {
  if (port < 0 || port > 65535 || (family != AF_INET && family != AF_INET6)) {
    errno = EINVAL;
    return -1;
  }
  memset(out, 0, sizeof *out);
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(out);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *a;
    if (!address || !*address) {
      a->sin_addr.s_addr = htonl(INADDR_ANY);
      return 0;
    }
    if (inet_pton(AF_INET, address, &a->sin_addr) == 1) return 0;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(out);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *a;
    if (!address || !*address) {
      a->sin6_addr = in6addr_any;
      return 0;
    }
    if (inet_pton(AF_INET6, address, &a->sin6_addr) == 1) return 0;
  }
  if (!resolve) {
    errno = EINVAL;
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  std::vector<ResolvedAddress> res;
  int rc = NameResolver::current().addresses(address, hints, &res);
  if (rc != 0 || res.empty()) {
    // Only EAI_SYSTEM leaves its reason in errno; other resolver codes are not errno values and
    // become EHOSTUNREACH, as does an empty answer.
    errno = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
    return -1;
  }
  memcpy(out, &res[0].storage, res[0].length);
  *len = res[0].length;
  // The copy above replaced the whole address, including the port filled in earlier, so the port
  // has to be set once more.
  if (family == AF_INET)
    reinterpret_cast<sockaddr_in*>(out)->sin_port = htons(static_cast<uint16_t>(port));
  else
    reinterpret_cast<sockaddr_in6*>(out)->sin6_port = htons(static_cast<uint16_t>(port));
  return 0;
}

string CvSocket::addressText(const sockaddr* addr, socklen_t len) {
  // The family can be read only if the length covers that field; otherwise the answer is empty
  // text.
  if (!addr || len < static_cast<socklen_t>(sizeof(sa_family_t))) return string();
  char buf[INET6_ADDRSTRLEN + 1] = "";
  switch (addr->sa_family) {
    case AF_INET:
      if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buf, sizeof buf))
        return string(buf);
      return string();
    case AF_INET6:
      if (inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, buf, sizeof buf))
        return string(buf);
      return string();
    case AF_UNIX: {
      const auto* sun = reinterpret_cast<const sockaddr_un*>(addr);
      socklen_t off = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path));
      // An unnamed peer, or an abstract address (leading zero byte), has no
      // path worth printing.
      if (len <= off || sun->sun_path[0] == '\0') return string("unix");
      // A path that fills the address need not end in a zero byte, so the search for its end stops
      // at the length given.
      size_t n = strnlen(sun->sun_path, static_cast<size_t>(len - off));
      return string("unix:") + string(sun->sun_path, static_cast<int>(n));
    }
    default:
      return string();
  }
}

int CvSocket::bind(const sockaddr* addr, socklen_t len) {
  if (fd() < 0) {
    errno = EBADF;
    return -1;
  }
  if (addr->sa_family == AF_INET || addr->sa_family == AF_INET6) {
    // A restarted daemon must get its port back while old connections of the
    // previous process linger in TIME_WAIT.
    int one = 1;
    setsockopt(fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  return ::bind(fd(), addr, len) == 0 ? 0 : -1;
}

// The address must be numeric or empty, as no lookup is made here; a host name fails with EINVAL.
// The socket's own family decides how the text is read, so an IPv6 text is refused on an IPv4
// socket.
int CvSocket::bind(const char* address, int port) {
  int fam = family();
  if (fam < 0) return -1;
  sockaddr_storage ss;
  socklen_t len;
  if (makeAddress(fam, address, port, false, &ss, &len) != 0) return -1;
  return bind(reinterpret_cast<sockaddr*>(&ss), len);
}

int CvSocket::bindUnix(const char* path) {
  sockaddr_un sun;
  socklen_t len;
  if (unix_address(path, &sun, &len) != 0) return -1;
  return bind(reinterpret_cast<sockaddr*>(&sun), len);
}

int CvSocket::listenBound(int backlog) {
  if (fd() < 0) {
    errno = EBADF;
    return -1;
  }
  // The backlog is a request for at least that many; smaller values are raised to kListenBacklog.
  if (backlog < kListenBacklog) backlog = kListenBacklog;
  return ::listen(fd(), backlog) == 0 ? 0 : -1;
}

int CvSocket::listen(int port, int backlog, const char* address) {
  if (bind(address, port) != 0) return -1;
  return listenBound(backlog);
}

int CvSocket::listen(const char* path, int backlog) {
  if (bindUnix(path) != 0) return -1;
  return listenBound(backlog);
}

void CvSocket::remember_peer(const sockaddr* addr, socklen_t len) {
  // A length of zero stands for an unknown peer. An address that would not fit is forgotten, not
  // stored in part, and peerAddress then asks the kernel.
  if (!addr || len == 0 || len > sizeof peer_) {
    peer_len_ = 0;
    return;
  }
  memcpy(&peer_, addr, len);
  peer_len_ = len;
}

CvSocket* CvSocket::accept(sockaddr_storage* peer, socklen_t* len) {
  if (fd() < 0) {
    errno = EBADF;
    return nullptr;
  }
  sockaddr_storage ss;
  socklen_t n;
  int c;
  do {
    // The length goes in as the buffer size and comes back as the address size, so it is set anew
    // for each attempt.
    n = sizeof ss;
    c = ::accept4(fd(), reinterpret_cast<sockaddr*>(&ss), &n, SOCK_CLOEXEC);
  } while (c < 0 && errno == EINTR);
  if (c < 0) return nullptr;
  auto* s = new CvSocket(c);
  s->remember_peer(reinterpret_cast<sockaddr*>(&ss), n);
  s->no_delay();
  if (peer) memcpy(peer, &ss, n <= sizeof ss ? n : sizeof ss);
  if (len) *len = n;
  return s;
}

// Waits in one of three ways: a negative time-out blocks as long as the system does, a unix-domain
// socket is bounded by its send time-out, and the rest connect in non-blocking mode and poll. The
// peer is remembered only after success.
int CvSocket::connect(const sockaddr* addr, socklen_t len, int timeout_ms) {
  if (fd() < 0) {
    errno = EBADF;
    return -1;
  }
  if (timeout_ms < 0) {
    int rc;
    do {
      rc = ::connect(fd(), addr, len);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return -1;
    remember_peer(addr, len);
    no_delay();
    return 0;
  }
  if (addr->sa_family == AF_UNIX) {
    // A unix-domain connect completes at once or waits for room in the
    // listener's queue; that wait is bounded by the send time-out, not by
    // poll (an unconnected unix socket polls as writable).
    timeval old{};
    socklen_t ol = sizeof old;
    if (getsockopt(fd(), SOL_SOCKET, SO_SNDTIMEO, &old, &ol) != 0) return -1;
    timeval t{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // A zero timeval would mean no time-out at all, so a wait of 0 ms is turned into 1 ms, that is
    // 1000 microseconds. Other values are split: 2500 ms gives 2 s and 500000 microseconds.
    if (timeout_ms == 0) t.tv_usec = 1000;
    if (setsockopt(fd(), SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t) != 0) return -1;
    int rc = ::connect(fd(), addr, len);
    // The error is saved before the old time-out is put back, because that call may overwrite
    // errno.
    int err = rc == 0 ? 0 : errno;
    setsockopt(fd(), SOL_SOCKET, SO_SNDTIMEO, &old, sizeof old);
    if (err == EAGAIN || err == EINPROGRESS || err == EINTR) err = ETIMEDOUT;
    if (err != 0) {
      errno = err;
      return -1;
    }
    remember_peer(addr, len);
    return 0;
  }
  int flags = fcntl(fd(), F_GETFL);
  if (flags < 0 || fcntl(fd(), F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  int rc = ::connect(fd(), addr, len);
  int err = rc == 0 ? 0 : errno;
  // In both cases the connect goes on in the background, so its outcome is awaited instead of
  // calling connect again.
  if (rc != 0 && (err == EINPROGRESS || err == EINTR)) {
    long long deadline = now_ms() + timeout_ms;
    err = ETIMEDOUT;
    for (;;) {
      // The time left is worked out anew on each round, so interruptions by signals cannot stretch
      // the wait. With a time-out of 0 the loop ends at once and ETIMEDOUT stands.
      long long left = deadline - now_ms();
      if (left <= 0) break;
      pollfd p{fd(), POLLOUT, 0};
      int pr = ::poll(&p, 1, static_cast<int>(left));
      if (pr < 0 && errno == EINTR) continue;
      if (pr < 0) {
        err = errno;
        break;
      }
      if (pr == 0) continue;
      // Writable means only that the attempt has ended. SO_ERROR tells how: 0 for a connection, or
      // a code such as ECONNREFUSED.
      int soerr = 0;
      socklen_t sl = sizeof soerr;
      err = getsockopt(fd(), SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0 ? errno : soerr;
      break;
    }
  }
  // The caller's blocking mode is restored on success and failure alike, and before errno is set,
  // since fcntl could change it.
  fcntl(fd(), F_SETFL, flags);
  if (err != 0) {
    errno = err;
    return -1;
  }
  remember_peer(addr, len);
  no_delay();
  return 0;
}

// Turns off the delay with which TCP gathers small writes, so that short messages leave at once.
// Sockets of other kinds have no such option and are skipped.
void CvSocket::no_delay() {
  if (type() != SOCK_STREAM) return;
  int fam = family();
  if (fam != AF_INET && fam != AF_INET6) return;
  int one = 1;
  setsockopt(fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int CvSocket::connect(const char* host, int port, int timeout_ms) {
  int fam = family();
  if (fam < 0) return -1;
  // An empty host is refused here because makeAddress would take it for the any-interface address,
  // which names no peer.
  if (!host || !*host) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_storage ss;
  socklen_t len;
  if (makeAddress(fam, host, port, true, &ss, &len) != 0) return -1;
  return connect(reinterpret_cast<sockaddr*>(&ss), len, timeout_ms);
}

int CvSocket::connectUnix(const char* path, int timeout_ms) {
  sockaddr_un sun;
  socklen_t len;
  if (unix_address(path, &sun, &len) != 0) return -1;
  return connect(reinterpret_cast<sockaddr*>(&sun), len, timeout_ms);
}

// Limits each single send or receive, unlike setReadDeadline; 0 means no limit. 1500 ms becomes 1
// s and 500000 microseconds. If the second option fails, the send time-out is already in force.
int CvSocket::setTimeouts(int send_ms, int recv_ms) {
  if (fd() < 0) {
    errno = EBADF;
    return -1;
  }
  timeval s{send_ms / 1000, (send_ms % 1000) * 1000};
  timeval r{recv_ms / 1000, (recv_ms % 1000) * 1000};
  if (setsockopt(fd(), SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s) != 0) return -1;
  if (setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return -1;
  return 0;
}

// Sets one point in time for all the reads that follow, so a peer sending a byte now and then
// cannot renew its allowance. Zero or a negative value removes the deadline.
void CvSocket::setReadDeadline(int ms) {
  has_deadline_ = ms > 0;
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

bool CvSocket::wait_readable() {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so less than 1 ms counts as expired. Poll
    // returning 0 leads back to this check, which then ends the loop.
    if (left.count() <= 0) break;
    pollfd p{fd(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
  errno = EAGAIN;
  return false;
}

int CvSocket::setNonBlocking(bool on) {
  int flags = fcntl(fd(), F_GETFL);
  if (flags < 0) return -1;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd(), F_SETFL, flags) == 0 ? 0 : -1;
}

int CvSocket::shutdown(int how) {
  if (fd() < 0) {
    errno = EBADF;
    return -1;
  }
  return ::shutdown(fd(), how) == 0 ? 0 : -1;
}

// Makes one send for the whole buffer, without the loop of write: a datagram's rest sent
// separately would arrive as another message.
ssize_t CvSocket::sendTo(const void* buf, size_t n, const sockaddr* to, socklen_t len) {
  if (fd() < 0) {
    errno = EBADF;
    return -1;
  }
  ssize_t r;
  do {
    r = ::sendto(fd(), buf, n, MSG_NOSIGNAL, to, len);
  } while (r < 0 && errno == EINTR);
  return r;
}

ssize_t CvSocket::recvFrom(void* buf, size_t n, sockaddr_storage* from, socklen_t* len) {
  if (fd() < 0) {
    errno = EBADF;
    return -1;
  }
  sockaddr_storage ss;
  socklen_t sl;
  ssize_t r;
  do {
    sl = sizeof ss;
    r = ::recvfrom(fd(), buf, n, 0, reinterpret_cast<sockaddr*>(&ss), &sl);
  } while (r < 0 && errno == EINTR);
  if (r >= 0) {
    if (from) memcpy(from, &ss, sl <= sizeof ss ? sl : sizeof ss);
    if (len) *len = sl;
  }
  return r;
}

// Sends the code as four bytes in the machine's own order, then a message of two zero bytes that
// carries the descriptor; recvFd reads them in that order. The caller's descriptor stays open,
// since the receiver gets a duplicate.
int CvSocket::sendFd(int pass, int code) {
  if (fd() < 0) {
    errno = EBADF;
    return -1;
  }
  // Checked before the code is written, so that a bad descriptor does not leave the receiver with
  // a code and nothing after it.
  if (pass < 0) {
    errno = EBADF;
    return -1;
  }
  int32_t c = code;
  if (write(&c, sizeof c) != static_cast<ssize_t>(sizeof c)) return -1;
  char data[2] = {0, 0};
  iovec iov{data, sizeof data};
  // The union gives the byte buffer the alignment that a cmsghdr needs.
  union {
    char buf[CMSG_SPACE(sizeof(int))];
    cmsghdr align;
  } control;
  memset(&control, 0, sizeof control);
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.buf;
  msg.msg_controllen = sizeof control.buf;
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(cm), &pass, sizeof(int));
  ssize_t r;
  do {
    r = ::sendmsg(fd(), &msg, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return r == static_cast<ssize_t>(sizeof data) ? 0 : -1;
}

int CvSocket::readCode(int* code) {
  int32_t c = 0;
  char* p = reinterpret_cast<char*>(&c);
  size_t done = 0;
  // Asks only for the bytes still missing, so nothing of the message that follows is consumed. A
  // stream ending inside the code gives EPIPE, and the caller's code is then left unchanged.
  while (done < sizeof c) {
    ssize_t r = read(p + done, sizeof c - done);
    if (r < 0) return -1;
    if (r == 0) {
      errno = EPIPE;
      return -1;
    }
    done += static_cast<size_t>(r);
  }
  *code = c;
  return 0;
}

int CvSocket::receiveFd() {
  if (fd() < 0) {
    errno = EBADF;
    return -1;
  }
  // The data buffer is larger than the 2 bytes a sender puts there and
  // pre-filled with non-zero bytes, so a short or foreign message cannot
  // pass for a valid one.
  char data[32];
  memset(data, 'a', sizeof data);
  iovec iov{data, sizeof data};
  // Room for a few descriptors: a hostile sender's extras are closed below
  // rather than leaked into the process.
  union {
    char buf[CMSG_SPACE(sizeof(int) * 8)];
    cmsghdr align;
  } control;
  memset(&control, 0, sizeof control);
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.buf;
  msg.msg_controllen = sizeof control.buf;
  ssize_t r;
  do {
    r = ::recvmsg(fd(), &msg, MSG_CMSG_CLOEXEC);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  int got = -1;
  for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
    if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
    // The header's length is taken off before dividing: a message with 8 bytes of payload holds
    // two 4-byte descriptors. The first is kept and the second closed.
    size_t n = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < n; ++i) {
      int f;
      memcpy(&f, CMSG_DATA(cm) + i * sizeof(int), sizeof f);
      if (got < 0)
        got = f;
      else
        ::close(f);
    }
  }
  // Both zero bytes and a descriptor must be there, and the control data must be complete.
  // Otherwise the descriptor already received is closed, as the caller gets only -1 and could not
  // close it.
  if (r < 2 || data[0] != 0 || data[1] != 0 || got < 0 || (msg.msg_flags & MSG_CTRUNC)) {
    if (got >= 0) ::close(got);
    errno = EBADMSG;
    return -1;
  }
  return got;
}

int CvSocket::recvFd(int* code) {
  if (readCode(code) != 0) return -1;
  return receiveFd();
}

// The kernel supplies these values, not the peer's messages. Null pointers skip the values the
// caller does not want.
int CvSocket::peerCredentials(pid_t* pid, uid_t* uid, gid_t* gid) {
  if (fd() < 0) {
    errno = EBADF;
    return -1;
  }
  ucred cr{};
  socklen_t len = sizeof cr;
  if (getsockopt(fd(), SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0) return -1;
  if (pid) *pid = cr.pid;
  if (uid) *uid = cr.uid;
  if (gid) *gid = cr.gid;
  return 0;
}

// After binding to port 0 this gives the port the kernel chose, converted to host byte order.
// Families without ports fail with EAFNOSUPPORT.
int CvSocket::localPort() {
  if (fd() < 0) {
    errno = EBADF;
    return -1;
  }
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (getsockname(fd(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  errno = EAFNOSUPPORT;
  return -1;
}

// Asks the kernel only while no address is stored, and a failed query is tried again on the next
// call. The pointer leads into this object, so it must not outlive the socket.
const sockaddr* CvSocket::peerAddress() {
  if (peer_len_ == 0 && fd() >= 0) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getpeername(fd(), reinterpret_cast<sockaddr*>(&ss), &len) == 0)
      remember_peer(reinterpret_cast<sockaddr*>(&ss), len);
  }
  return peer_len_ ? reinterpret_cast<const sockaddr*>(&peer_) : nullptr;
}

socklen_t CvSocket::peerAddressLength() {
  // Called for its side effect: it fills in the length if the peer is not known yet.
  peerAddress();
  return peer_len_;
}

string CvSocket::peerAddressText() {
  const sockaddr* a = peerAddress();
  return a ? addressText(a, peer_len_) : string();
}
