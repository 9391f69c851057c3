/*
 * Checks CvSocket against real kernel sockets: loopback TCP and UDP, Unix paths and socket pairs.
 * The echo and datagram tests bind port 0 and read the chosen port back with localPort(), so they
 * need no fixed port. Failure cases look at the return value and mostly at errno too, which the
 * calls leave set. The later tests pass a descriptor, whose code and message must be read in the
 * order they were sent, and ask who the peer is.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "net/CvSocket.h"
#include "sdo/CvStream.h"

namespace {

bool cloexec(int fd) {
  return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

long long ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

struct EchoCase {
  const char* name;
  int family;
  const char* listen_address;
  const char* client_bind;  // source address of the client, or null
};

void PrintTo(const EchoCase& c, std::ostream* os) {
  *os << c.name;
}

class CvSocketEchoTest : public testing::TestWithParam<EchoCase> {};

// A message routed through CvStream on one end comes back through CvStream
// on the other, over a real loopback connection.
TEST_P(CvSocketEchoTest, RoundTripsRecordsThroughCvStream) {
  const EchoCase& c = GetParam();
  CvSocket server(c.family, SOCK_STREAM);
  ASSERT_GE(server.fd(), 0);
  ASSERT_EQ(server.listen(0, CvSocket::kListenBacklog, c.listen_address), 0) << strerror(errno);
  int port = server.localPort();
  ASSERT_GT(port, 0);

  // The accepting side needs its own thread because the two ends wait for each other. An ASSERT
  // that fails in here leaves the lambda, not the test body.
  std::thread peer([&] {
    std::unique_ptr<CvSocket> conn(server.accept());
    ASSERT_NE(conn, nullptr);
    EXPECT_TRUE(cloexec(conn->fd()));
    if (c.client_bind) {
      EXPECT_STREQ(conn->peerAddressText().c_str(), c.client_bind);
    }
    conn->setTimeouts(5000, 5000);
    CvStream s(conn.release());
    s.decode();
    int n = 0;
    string text;
    ASSERT_TRUE(s.route(n) && s.route(text) && s.skiprecord());
    // The request is taken in whole, skiprecord() included, before the stream turns round to
    // encode. 41 and "hello" came in, so 42 and "hello back" go out.
    s.encode();
    n += 1;
    text += " back";
    ASSERT_TRUE(s.route(n) && s.route(text) && s.endofrecord(1));
  });

  auto* client = new CvSocket(c.family, SOCK_STREAM);
  ASSERT_TRUE(cloexec(client->fd()));
  if (c.client_bind) {
    // Port 0 fixes only the source address and leaves the port to the kernel. The peer thread
    // expects to see this address on its connection.
    ASSERT_EQ(client->bind(c.client_bind, 0), 0) << strerror(errno);
  }
  ASSERT_EQ(client->connect(c.listen_address, port, 5000), 0) << strerror(errno);
  client->setTimeouts(5000, 5000);
  EXPECT_STREQ(client->peerAddressText().c_str(), c.listen_address);
  CvStream s(client);
  s.encode();
  int n = 41;
  string text("hello");
  ASSERT_TRUE(s.route(n) && s.route(text) && s.endofrecord(1));
  s.decode();
  ASSERT_TRUE(s.route(n) && s.route(text));
  EXPECT_EQ(n, 42);
  EXPECT_STREQ(text.c_str(), "hello back");
  // The thread uses server and c by reference, so it has to finish before they go out of scope.
  peer.join();
}

INSTANTIATE_TEST_SUITE_P(Families, CvSocketEchoTest,
                         testing::Values(EchoCase{"Ipv4", AF_INET, "127.0.0.1", nullptr},
                                         EchoCase{"Ipv4FromOtherLoopback", AF_INET, "127.0.0.1", "127.0.0.7"},
                                         EchoCase{"Ipv6", AF_INET6, "::1", nullptr}),
                         [](const testing::TestParamInfo<EchoCase>& i) { return std::string(i.param.name); });

TEST(CvSocketTest, ConnectToClosedPortIsRefused) {
  int port;
  {
    CvSocket probe(AF_INET, SOCK_STREAM);
    ASSERT_EQ(probe.bind("127.0.0.1", 0), 0);
    port = probe.localPort();
  }  // closed: nobody listens on the port now
  for (const char* host : {"127.0.0.1", "localhost"}) {
    CvSocket s(AF_INET, SOCK_STREAM);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.connect(host, port, 30000), -1) << host;
    EXPECT_EQ(errno, ECONNREFUSED) << host;
    EXPECT_LT(ms_since(t0), 30000) << host << ": the refusal did not end the connect";
  }
}

// A listener whose queue is full drops new connection requests, so the
// connect can only end through its own time-out.
TEST(CvSocketTest, ConnectGivesUpAtItsTimeOut) {
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_storage ss;
  socklen_t len;
  ASSERT_EQ(CvSocket::makeAddress(AF_INET, "127.0.0.1", 0, false, &ss, &len), 0);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&ss), len), 0);
  // Even with a backlog of 0 Linux queues a connection, so the first connect may succeed. Nothing
  // here accepts, so the queue then stays full.
  ASSERT_EQ(::listen(lfd, 0), 0);
  CvSocket probe(lfd);
  int port = probe.localPort();

  std::unique_ptr<CvSocket> fill[4];
  int timed_out = 0;
  for (auto& f : fill) {
    f = std::make_unique<CvSocket>(AF_INET, SOCK_STREAM);
    auto t0 = std::chrono::steady_clock::now();
    if (f->connect("127.0.0.1", port, 300) != 0) {
      EXPECT_EQ(errno, ETIMEDOUT);
      // The lower bound leaves 50 ms of slack below the 300 ms limit. The upper one shows that the
      // limit ended the connect, since the kernel's own retries of the request normally last far
      // longer.
      EXPECT_GE(ms_since(t0), 250);
      EXPECT_LT(ms_since(t0), 5000);
      ++timed_out;
    }
  }
  EXPECT_GE(timed_out, 1);
}

TEST(CvSocketTest, BadArgumentsAndClosedSocketsFail) {
  CvSocket s(AF_INET, SOCK_STREAM);
  // Ports end at 65535. Cut to 16 bits, 70000 would become 4464 and name the wrong port, so it has
  // to be refused before any such conversion.
  EXPECT_EQ(s.bind("127.0.0.1", 70000), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(s.bind("not an address", 0), -1);
  EXPECT_EQ(errno, EINVAL);
  CvSocket closed(-1);
  EXPECT_EQ(closed.connect("127.0.0.1", 80, 1000), -1);
  EXPECT_EQ(closed.accept(), nullptr);
  EXPECT_EQ(closed.write("x", 1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(CvSocketTest, WriteToClosedPeerFailsWithoutSignal) {
  CvSocket* pair[2];
  ASSERT_EQ(CvSocket::socketPair(SOCK_STREAM, pair), 0);
  // Deleting the object closes that end. A plain write(2) to the other one would raise SIGPIPE,
  // which by default kills the process, so reaching the checks below is part of the test.
  delete pair[1];
  std::unique_ptr<CvSocket> a(pair[0]);
  EXPECT_EQ(a->write("abc", 3), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(CvSocketTest, ReceiveTimeOutEndsABlockedRead) {
  CvSocket* pair[2];
  ASSERT_EQ(CvSocket::socketPair(SOCK_STREAM, pair), 0);
  // b stays open though it is never used: with the peer closed, read() would return 0 for end of
  // stream at once instead of blocking until the 100 ms limit.
  std::unique_ptr<CvSocket> a(pair[0]), b(pair[1]);
  ASSERT_EQ(a->setTimeouts(0, 100), 0);
  char c;
  EXPECT_EQ(a->read(&c, 1), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
}

struct DgramCase {
  const char* name;
  int family;
  const char* address;
};

void PrintTo(const DgramCase& c, std::ostream* os) {
  *os << c.name;
}

class CvSocketDgramTest : public testing::TestWithParam<DgramCase> {};

TEST_P(CvSocketDgramTest, DatagramCarriesSenderAddress) {
  const DgramCase& c = GetParam();
  CvSocket rx(c.family, SOCK_DGRAM), tx(c.family, SOCK_DGRAM);
  ASSERT_EQ(rx.bind(c.address, 0), 0);
  ASSERT_EQ(tx.bind(c.address, 0), 0);
  sockaddr_storage to;
  socklen_t to_len;
  ASSERT_EQ(CvSocket::makeAddress(c.family, c.address, rx.localPort(), false, &to, &to_len), 0);
  ASSERT_EQ(tx.sendTo("CV_HB\n", 6, reinterpret_cast<sockaddr*>(&to), to_len), 6);
  rx.setTimeouts(0, 5000);
  char buf[128];
  sockaddr_storage from;
  // recvfrom(2) needs the buffer size in the length beforehand; here it may start at 0 and still
  // comes back usable for addressText().
  socklen_t from_len = 0;
  ASSERT_EQ(rx.recvFrom(buf, sizeof buf, &from, &from_len), 6);
  EXPECT_EQ(std::string(buf, 6), "CV_HB\n");
  EXPECT_STREQ(CvSocket::addressText(reinterpret_cast<sockaddr*>(&from), from_len).c_str(), c.address);
}

INSTANTIATE_TEST_SUITE_P(Families, CvSocketDgramTest,
                         testing::Values(DgramCase{"Ipv4", AF_INET, "127.0.0.1"},
                                         DgramCase{"Ipv6", AF_INET6, "::1"}),
                         [](const testing::TestParamInfo<DgramCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(CvSocketTest, UnixDatagramsArriveWhole) {
  char dir[] = "/tmp/cvsock.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/dgram";
  {
    CvSocket rx(AF_UNIX, SOCK_DGRAM), tx(AF_UNIX, SOCK_DGRAM);
    ASSERT_EQ(rx.bindUnix(path.c_str()), 0);
    ASSERT_EQ(tx.connectUnix(path.c_str(), 1000), 0);
    ASSERT_EQ(tx.write("one", 3), 3);
    ASSERT_EQ(tx.write("two!", 4), 4);
    char buf[16];
    // The two messages wait in the queue, 3 and 4 bytes long. Each read takes one datagram; a
    // stream could have handed over all 7 bytes in the first read.
    EXPECT_EQ(rx.read(buf, sizeof buf), 3);
    EXPECT_EQ(rx.read(buf, sizeof buf), 4);
  }
  unlink(path.c_str());
  rmdir(dir);
}

TEST(CvSocketTest, UnixPathThatDoesNotFitIsRefused) {
  CvSocket s(AF_UNIX, SOCK_STREAM);
  // 205 characters, while sun_path holds 108 on Linux. A shortened path would name a different
  // file, so both calls must fail instead.
  std::string path = "/tmp/" + std::string(200, 'x');
  EXPECT_EQ(s.listen(path.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(s.connectUnix(path.c_str(), 100), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

// The code comes first as 4 native bytes, then the descriptor in a message
// of two zero bytes; what arrives is a working, close-on-exec descriptor.
TEST(CvSocketTest, PassesDescriptorWithItsCode) {
  CvSocket* pair[2];
  ASSERT_EQ(CvSocket::socketPair(SOCK_STREAM, pair), 0);
  std::unique_ptr<CvSocket> tx(pair[0]), rx(pair[1]);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(tx->sendFd(p[1], 76), 0);
  close(p[1]);  // the sender's copy goes; the passed one keeps the pipe open

  int code = 0;
  int fd = rx->recvFd(&code);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(code, 76);
  EXPECT_TRUE(cloexec(fd));
  ASSERT_EQ(write(fd, "ok", 2), 2);
  close(fd);
  char buf[4] = {};
  EXPECT_EQ(read(p[0], buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "ok");
  close(p[0]);
}

TEST(CvSocketTest, CodeIsReadBeforeTheDescriptor) {
  CvSocket* pair[2];
  ASSERT_EQ(CvSocket::socketPair(SOCK_STREAM, pair), 0);
  std::unique_ptr<CvSocket> tx(pair[0]), rx(pair[1]);
  // Descriptor 0 is just something open to pass. The receiver gets a new descriptor for the same
  // open file, so the close() below leaves this process's 0 alone.
  ASSERT_EQ(tx->sendFd(0, 241), 0);
  int code = 0;
  ASSERT_EQ(rx->readCode(&code), 0);
  EXPECT_EQ(code, 241);
  int fd = rx->receiveFd();
  ASSERT_GE(fd, 0);
  close(fd);
}

struct BadPassCase {
  const char* name;
  std::string bytes;  // what the sender writes instead of a proper message
  // True when the input ends inside the 4 code bytes, which gives EPIPE; false when the code is
  // complete but no valid descriptor message follows, which gives EBADMSG.
  bool code_fails;
};

void PrintTo(const BadPassCase& c, std::ostream* os) {
  *os << c.name;
}

class CvSocketBadPassTest : public testing::TestWithParam<BadPassCase> {};

TEST_P(CvSocketBadPassTest, RefusesMessagesThatCarryNoDescriptor) {
  const BadPassCase& c = GetParam();
  CvSocket* pair[2];
  ASSERT_EQ(CvSocket::socketPair(SOCK_STREAM, pair), 0);
  std::unique_ptr<CvSocket> tx(pair[0]), rx(pair[1]);
  ASSERT_EQ(tx->write(c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
  // Ends the stream after the bytes, so a receiver that still wants more sees the end instead of
  // blocking.
  tx->shutdown(SHUT_WR);
  int code = 0;
  errno = 0;
  EXPECT_EQ(rx->recvFd(&code), -1);
  if (c.code_fails)
    EXPECT_EQ(errno, EPIPE);
  else
    EXPECT_EQ(errno, EBADMSG);
}

// The explicit lengths matter: built from the bare literal, a string would stop at the first zero
// byte and hold one character. ShortCode gives 2 of the 4 code bytes, NoMessage ends right after
// the code, and the last two add 2 bytes without a descriptor.
INSTANTIATE_TEST_SUITE_P(
    Cases, CvSocketBadPassTest,
    testing::Values(BadPassCase{"ShortCode", std::string("\x4c\x00", 2), true},
                    BadPassCase{"NoMessage", std::string("\x4c\x00\x00\x00", 4), false},
                    BadPassCase{"ZeroBytesWithoutDescriptor", std::string("\x4c\x00\x00\x00\x00\x00", 6),
                                false},
                    BadPassCase{"NonZeroData", std::string("\x4c\x00\x00\x00xy", 6), false}),
    [](const testing::TestParamInfo<BadPassCase>& i) { return std::string(i.param.name); });

TEST(CvSocketTest, PeerCredentialsNameThisProcess) {
  CvSocket* pair[2];
  ASSERT_EQ(CvSocket::socketPair(SOCK_STREAM, pair), 0);
  std::unique_ptr<CvSocket> a(pair[0]), b(pair[1]);
  pid_t pid = 0;
  uid_t uid = 12345;
  gid_t gid = 12345;
  ASSERT_EQ(b->peerCredentials(&pid, &uid, &gid), 0);
  EXPECT_EQ(pid, getpid());
  EXPECT_EQ(uid, geteuid());
  EXPECT_EQ(gid, getegid());
}

TEST(CvSocketTest, PeerCredentialsOverAUnixListener) {
  char dir[] = "/tmp/cvsock.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/s";
  {
    CvSocket server(AF_UNIX, SOCK_STREAM);
    ASSERT_EQ(server.listen(path.c_str()), 0);
    CvSocket client(AF_UNIX, SOCK_STREAM);
    // The connection completes in the listen queue, so one thread can connect first and accept
    // afterwards.
    ASSERT_EQ(client.connectUnix(path.c_str(), 1000), 0);
    std::unique_ptr<CvSocket> conn(server.accept());
    ASSERT_NE(conn, nullptr);
    uid_t uid = 12345;
    ASSERT_EQ(conn->peerCredentials(nullptr, &uid, nullptr), 0);
    EXPECT_EQ(uid, geteuid());
    // The client never bound a path, so the server sees a bare "unix", while the client sees the
    // path the listener is bound to.
    EXPECT_STREQ(conn->peerAddressText().c_str(), "unix");
    EXPECT_EQ(client.peerAddressText(), string("unix:") + path.c_str());
  }
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
