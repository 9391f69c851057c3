// CvSocket is one socket of the network layer: TCP and UDP over IPv4 and
// IPv6, unix-domain stream and datagram sockets. It is a FileDesc, so a
// CvStream can sit on a connected CvSocket and own it.
//
// Ownership: a CvSocket owns its descriptor (closed by close() or the
// destructor). accept() and socketPair() hand back new objects that the
// caller deletes. Every descriptor made or received here is close-on-exec, so
// programs the process starts inherit none of them.
// Failures: operations answer a negative value (or null) with errno kept from
// the call that failed; nothing throws. Writes never raise SIGPIPE: a closed
// peer is an EPIPE failure.
// Thread safety: one thread uses a socket at a time, except that shutdown()
// may be called from another thread to wake a thread blocked on it.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>

#include "thread/FileDesc.h"
#include "util/String.h"

class CvSocket : public FileDesc {
 public:
  // Listeners queue at least this many connections, so that a burst of
  // connecting peers is not refused while the accept loop catches up.
  static constexpr int kListenBacklog = 1024;

  // A new socket of family (AF_INET, AF_INET6, AF_UNIX) and type
  // (SOCK_STREAM, SOCK_DGRAM). fd() is -1 when it could not be made.
  CvSocket(int family, int type);
  // Takes over an open socket descriptor (or -1).
  explicit CvSocket(int fd);
  ~CvSocket() override;

  // A connected unix-domain pair of the given type: answers 0, or -1 with
  // both slots null. The caller deletes both.
  static int socketPair(int type, CvSocket* pair[2]);

  // The socket's family and type as the system reports them; -1 when closed.
  int family();
  int type();

  // At most n bytes (0 at end of input); interrupted calls are retried. A
  // receive time-out answers -1 with errno EAGAIN.
  ssize_t read(void* buf, size_t n) override;
  // All n bytes unless an error stops it: n, or -1.
  ssize_t write(const void* buf, size_t n) override;

  // Binds to a numeric address (null or "" for any address of the family)
  // and port (0 for one the system picks). SO_REUSEADDR is set first.
  int bind(const char* address, int port);
  int bind(const sockaddr* addr, socklen_t len);
  // Binds a unix-domain socket to path. Answers -1 (ENAMETOOLONG) for a
  // path that does not fit an address.
  int bindUnix(const char* path);

  // Binds (address or any, port) and listens with at least backlog slots.
  int listen(int port, int backlog = kListenBacklog, const char* address = nullptr);
  // Binds path and listens (unix-domain stream sockets).
  int listen(const char* path, int backlog = kListenBacklog);
  // Listens on whatever the socket is bound to.
  int listenBound(int backlog = kListenBacklog);

  // The next connection, with its peer address recorded in it (and copied
  // to *peer / *len when given). Null on failure. The caller deletes it.
  CvSocket* accept(sockaddr_storage* peer = nullptr, socklen_t* len = nullptr);

  // Connects, waiting at most timeout_ms milliseconds (0: not at all;
  // negative: as long as the system waits). A time-out answers -1 with errno
  // ETIMEDOUT; a refused connection -1 with ECONNREFUSED. After a failure
  // the socket is fit only for closing. host is a numeric address or a name
  // resolved in the socket's family.
  int connect(const char* host, int port, int timeout_ms);
  int connect(const sockaddr* addr, socklen_t len, int timeout_ms);
  int connectUnix(const char* path, int timeout_ms);

  // SO_SNDTIMEO / SO_RCVTIMEO in milliseconds; 0 means no time-out.
  int setTimeouts(int send_ms, int recv_ms);
  // Reads fail (-1, errno EAGAIN) once ms milliseconds from now have
  // passed, however the bytes trickle in; 0 removes the deadline.
  void setReadDeadline(int ms);
  int setNonBlocking(bool on);
  // shutdown(2): SHUT_RD, SHUT_WR or SHUT_RDWR.
  int shutdown(int how);

  // Datagrams. recvFrom records the sender in *from / *len when given.
  ssize_t sendTo(const void* buf, size_t n, const sockaddr* to, socklen_t len);
  ssize_t recvFrom(void* buf, size_t n, sockaddr_storage* from = nullptr, socklen_t* len = nullptr);

  // Descriptor passing over a unix-domain stream: the code as 4 bytes (a
  // native int), then one message of 2 zero bytes whose control part is one
  // SCM_RIGHTS record holding fd. The caller keeps its copy of fd.
  int sendFd(int fd, int code);
  // Reads exactly the 4-byte code: 0, or -1 (errno EPIPE when the peer
  // closed before sending all 4 bytes).
  int readCode(int* code);
  // Receives the message that carries a descriptor: the descriptor
  // (close-on-exec, the caller closes it), or -1 — errno EBADMSG when the
  // message's data is not two zero bytes or it carries no descriptor.
  int receiveFd();
  // readCode and receiveFd together; *code is set once the code is read.
  int recvFd(int* code);

  // The credentials of a connected unix-domain peer (SO_PEERCRED); any
  // pointer may be null. 0, or -1.
  int peerCredentials(pid_t* pid, uid_t* uid, gid_t* gid);

  // The local port (inet sockets), or -1.
  int localPort();
  // The peer address: recorded by accept and connect, else asked of the
  // system. Null when there is none.
  const sockaddr* peerAddress();
  socklen_t peerAddressLength();
  // Numeric text of the peer address ("127.0.0.1", "::1", "unix:<path>", or
  // "unix" for an unnamed peer); empty when there is none.
  string peerAddressText();

  // Fills *out with (address, port) of the given family: numeric text, null
  // or "" for the wildcard; with resolve set, names are looked up too.
  static int makeAddress(int family, const char* address, int port, bool resolve, sockaddr_storage* out,
                         socklen_t* len);
  // Numeric text of an address (no port), as peerAddressText gives it.
  static string addressText(const sockaddr* addr, socklen_t len);

 private:
  void remember_peer(const sockaddr* addr, socklen_t len);
  // Transactions are small requests and answers: send each at once.
  void no_delay();

  // Waits until the socket can be read before the read deadline: false
  // (errno EAGAIN) once it has passed.
  bool wait_readable();

  sockaddr_storage peer_{};
  socklen_t peer_len_ = 0;
  bool has_deadline_ = false;
  std::chrono::steady_clock::time_point deadline_{};
};
