/*
 * Exercises how a receiver learns who is at the other end: a preamble of magic, version, host and
 * credential is written, then read back into a PeerIdentity. Preambles travel over loopback TCP,
 * unix-domain sockets or memory buffers, and are made by writePreamble or put together field by
 * field when they have to be wrong. A readable preamble answers 1 even if its credential proves
 * nothing; an unreadable one answers 0. Product account, machine check and MUNGE socket are static
 * settings shared by the whole process, so a test that changes one has to see it put back.
 */
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <munge.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "net/CvSocket.h"
#include "net/InetListenInfo.h"
#include "net/PeerIdentity.h"
#include "net/UnixListenInfo.h"
#include "fwork/tests/MungeFixture.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/CaptureLog.h"

namespace {

// Gives "" for a uid without an account. getpwuid answers from static storage, so the name is
// copied out before another lookup can overwrite it.
std::string name_of(uid_t uid) {
  passwd* pw = getpwuid(uid);
  return pw ? pw->pw_name : "";
}

// A connected loopback TCP pair: client() writes, server() reads.
class TcpPair {
 public:
  // A step that fails returns early and leaves cs_ and ss_ null, so a test has to ask ok() before
  // client() or server() dereferences them. Port 0 lets the kernel pick a free port, which
  // localPort() reports. One thread can do both ends because the kernel completes the handshake
  // from the backlog before accept is called.
  TcpPair() : listener_(AF_INET, SOCK_STREAM) {
    if (listener_.listen(0, CvSocket::kListenBacklog, "127.0.0.1") != 0) return;
    client_ = new CvSocket(AF_INET, SOCK_STREAM);
    if (client_->connect("127.0.0.1", listener_.localPort(), 5000) != 0) return;
    server_ = listener_.accept();
    if (!server_) return;
    // Limits on both ends make a read for bytes that never come fail instead of hanging the test.
    client_->setTimeouts(5000, 5000);
    server_->setTimeouts(5000, 5000);
    cs_ = std::make_unique<CvStream>(client_);
    ss_ = std::make_unique<CvStream>(server_);
  }
  bool ok() const { return cs_ && ss_; }
  CvStream& client() { return *cs_; }
  CvStream& server() { return *ss_; }
  CvSocket& server_socket() { return *server_; }
  CvSocket& client_socket() { return *client_; }
  int port() { return listener_.localPort(); }

 private:
  CvSocket listener_;
  CvSocket* client_ = nullptr;  // owned by cs_
  CvSocket* server_ = nullptr;  // owned by ss_
  std::unique_ptr<CvStream> cs_, ss_;
};

// The preamble's bytes as a sender would put them on the wire.
std::string preamble_bytes(int magic, int version, const std::string& host, const std::string& cred) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  s.encode();
  string h(host.c_str()), c(cred.c_str());
  EXPECT_TRUE(s.route(magic) && s.route(version) && s.route(h) && s.route(c) && s.endofrecord(1));
  // The returned string is made before s is destroyed, so buf is still there when its bytes are
  // read.
  return buf->bytes();
}

// A credential from the private daemon, with the given payload.
std::string credential(const std::string& payload, int ttl = 0) {
  munge_ctx_t ctx = munge_ctx_create();
  munge_ctx_set(ctx, MUNGE_OPT_SOCKET, getenv("CORVA_MUNGE_SOCKET"));
  // A ttl of 0 leaves the context's own default lifetime in place.
  if (ttl) munge_ctx_set(ctx, MUNGE_OPT_TTL, ttl);
  char* c = nullptr;
  munge_err_t err =
      munge_encode(&c, ctx, payload.empty() ? nullptr : payload.data(), static_cast<int>(payload.size()));
  munge_ctx_destroy(ctx);
  // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
  // string cannot do. The same holds for the other helpers here that return something.
  EXPECT_EQ(err, EMUNGE_SUCCESS) << munge_strerror(err);
  std::string out = c ? c : "";
  // munge_encode hands over memory from malloc, which the caller has to free; out already holds a
  // copy.
  free(c);
  return out;
}

// Descriptor -1 means there is no connection behind the bytes: the stream supplies them all, and
// the end of the buffer acts as the peer closing.
int read_from_memory(const std::string& bytes, PeerIdentity& out) {
  CvStream d(new BufferFileDesc(bytes));
  CvSocket none(-1);
  return readPreamble(d, none, out);
}

class PeerIdentityMungeTest : public MungeFixture {
 protected:
  // Runs also when an ASSERT ends a test early, so neither setting reaches the next test.
  void TearDown() override {
    PeerIdentity::setProductAccount(nullptr);
    PeerIdentity::setMachineCheck(nullptr);
    MungeFixture::TearDown();
  }
};

TEST_F(PeerIdentityMungeTest, PreambleOverTcpAuthenticatesTheSender) {
  TcpPair p;
  ASSERT_TRUE(p.ok());
  // The host is whatever the sender claims; it need not be this machine's name, and the receiver
  // reports it as sent.
  ASSERT_EQ(writePreamble(p.client(), CV_PROTOCOL_VERSION, "node1.example"), 1);
  // The first command follows in a record of its own.
  p.client().encode();
  int cmd = 75;
  ASSERT_TRUE(p.client().route(cmd) && p.client().endofrecord(1));

  PeerIdentity id;
  ASSERT_EQ(readPreamble(p.server(), p.server_socket(), id), 1);
  EXPECT_TRUE(id.authenticated) << id.reason.c_str();
  EXPECT_EQ(id.uid, static_cast<int64_t>(geteuid()));
  EXPECT_EQ(id.gid, static_cast<int64_t>(getegid()));
  EXPECT_EQ(std::string(id.user.c_str()), name_of(geteuid()));
  EXPECT_STREQ(id.host.c_str(), "node1.example");
  EXPECT_STREQ(id.address.c_str(), "127.0.0.1");
  EXPECT_EQ(id.version, CV_PROTOCOL_VERSION);
  // With no machine check set, uid 0 on a loopback address counts as a cluster daemon, so the
  // expected value depends on the account that runs the test.
  EXPECT_EQ(id.cluster_daemon, geteuid() == 0);
  EXPECT_STREQ(id.reason.c_str(), "");

  // Getting 75 shows that readPreamble took exactly its own record and left the stream at the
  // start of the next.
  int got = 0;
  ASSERT_TRUE(p.server().route(got));
  EXPECT_EQ(got, 75);
}

TEST_F(PeerIdentityMungeTest, DatagramPreambleIsReadFromMemory) {
  auto* buf = new BufferFileDesc;
  {
    CvStream s(buf);
    ASSERT_EQ(writePreamble(s, CV_PROTOCOL_VERSION, "node2", 0), 1);
    s.encode();
    int cmd = 190;
    ASSERT_TRUE(s.route(cmd) && s.endofrecord(1));
    // Preamble and command are taken out as one string and decoded by a second stream, the way a
    // single datagram would carry both.
    std::string bytes = buf->bytes();
    CvStream d(new BufferFileDesc(bytes));
    PeerIdentity id;
    // A datagram has no connection to ask for its peer, so the sender's address is handed in as
    // text and ends up in id.address.
    ASSERT_EQ(readDatagramPreamble(d, "127.0.0.1", id), 1);
    EXPECT_TRUE(id.authenticated) << id.reason.c_str();
    EXPECT_EQ(id.uid, static_cast<int64_t>(geteuid()));
    EXPECT_STREQ(id.address.c_str(), "127.0.0.1");
    EXPECT_EQ(id.cluster_daemon, geteuid() == 0);
    int got = 0;
    ASSERT_TRUE(d.route(got));
    EXPECT_EQ(got, 190);
  }
}

enum class Transport { Tcp, Unix };

// A process switched to another user writes the preamble; the receiver sees
// that user, both through MUNGE (TCP) and through the kernel (a unix-domain
// listener given to that user, as the starter's sockets are).
void expect_other_user_seen(Transport transport) {
  // The skip and the ASSERTs return from this helper only, not from the test that called it; the
  // callers therefore do nothing after it.
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  passwd* pw = getpwnam("nobody");
  ASSERT_NE(pw, nullptr) << "no 'nobody' account";
  // Copied now, because pw points to static storage that a later account lookup may overwrite.
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;

  InetListenInfo inet;
  UnixListenInfo local;
  char dir[] = "/tmp/cvpeer.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // mkdtemp makes the directory with mode 0700; without search permission for others the child
  // could not reach the socket file once it has given up root.
  chmod(dir, 0755);
  std::string path = std::string(dir) + "/.1_startd_sun";
  ListenInfo* listener = &inet;
  if (transport == Transport::Tcp) {
    inet.setAddress("127.0.0.1");
    ASSERT_EQ(inet.open(), 0);
  } else {
    local.setPath(path.c_str());
    local.setOwner(uid, gid);
    ASSERT_EQ(local.open(), 0);
    listener = &local;
  }
  // Read before the fork so that the child has it. For the unix transport inet is not opened and
  // the port is not used.
  int port = inet.port();
  // Unwritten stdio output would be copied into the child by fork and could appear twice.
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups and gid have to change first, since after setuid the process no longer has the right
    // to change them. The child ends through _exit so that it does not run the test program's exit
    // handlers; the code tells the step that failed: 2 for the switch, 3 for the connection, 4 for
    // the preamble.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    CvSocket* sock;
    if (transport == Transport::Tcp) {
      sock = new CvSocket(AF_INET, SOCK_STREAM);
      if (sock->connect("127.0.0.1", port, 5000) != 0) _exit(3);
    } else {
      sock = new CvSocket(AF_UNIX, SOCK_STREAM);
      if (sock->connectUnix(path.c_str(), 5000) != 0) _exit(3);
    }
    CvStream s(sock);
    _exit(writePreamble(s, CV_PROTOCOL_VERSION, "usernode") == 1 ? 0 : 4);
  }
  listener->getSocket()->setTimeouts(0, 20000);  // accept waits at most 20 s
  std::unique_ptr<CvSocket> conn(listener->getSocket()->accept());
  // Without a connection the child is still collected, before the assertion below leaves the
  // helper.
  if (!conn) {
    int st = 0;
    wait_child(child, &st, 1000);
  }
  ASSERT_NE(conn, nullptr);
  conn->setTimeouts(10000, 10000);
  // The stream takes over the socket through release(), but readPreamble needs the socket too. raw
  // stays valid as long as s lives, which is to the end of this function.
  CvSocket* raw = conn.get();
  CvStream s(conn.release());
  PeerIdentity id;
  int rc = readPreamble(s, *raw, id);
  int status = 0;
  // The child's outcome is checked before rc, since a child that could not switch or connect
  // explains a failed read better than the read's own answer.
  ASSERT_TRUE(wait_child(child, &status)) << "the child did not end in time";
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not switch user, connect or write";
  ASSERT_EQ(rc, 1);
  EXPECT_TRUE(id.authenticated) << id.reason.c_str();
  EXPECT_EQ(id.uid, static_cast<int64_t>(uid));
  EXPECT_EQ(id.gid, static_cast<int64_t>(gid));
  EXPECT_STREQ(id.user.c_str(), "nobody");
  EXPECT_FALSE(id.cluster_daemon);

  // The same peer is a cluster daemon once its account is the product's.
  PeerIdentity::setProductAccount("nobody");
  // Only the product account has changed since the check above. isClusterDaemon judges by the
  // settings of the moment, while the cluster_daemon field keeps what was found when the preamble
  // was read. TearDown resets the account.
  EXPECT_TRUE(id.isClusterDaemon(raw->peerAddress()));
  local.close();
  rmdir(dir);
}

TEST_F(PeerIdentityMungeTest, NonRootSenderIsSeenOverTcp) {
  expect_other_user_seen(Transport::Tcp);
}

TEST_F(PeerIdentityMungeTest, NonRootSenderIsSeenOverUnixSocket) {
  expect_other_user_seen(Transport::Unix);
}

TEST_F(PeerIdentityMungeTest, ReplayedCredentialIsRefused) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  ASSERT_EQ(writePreamble(s, CV_PROTOCOL_VERSION, "node1"), 1);
  std::string bytes = buf->bytes();

  PeerIdentity first, second;
  // This read uses the credential up: the MUNGE daemon remembers what it has decoded and reports
  // the same bytes as replayed the second time. The second preamble is still readable and answers
  // 1, but its uid and gid stay -1.
  ASSERT_EQ(read_from_memory(bytes, first), 1);
  EXPECT_TRUE(first.authenticated) << first.reason.c_str();
  // Started after the first read, so the text searched below comes from the second alone.
  CaptureLog log(D_ALWAYS);
  ASSERT_EQ(read_from_memory(bytes, second), 1);
  EXPECT_FALSE(second.authenticated);
  EXPECT_EQ(second.uid, -1);
  EXPECT_EQ(second.gid, -1);
  // Leaving off the first letter lets the search match "Replayed" as well as "replayed".
  EXPECT_NE(std::string(second.reason.c_str()).find("eplayed"), std::string::npos) << second.reason.c_str();
  EXPECT_NE(log.text().find("is not authenticated"), std::string::npos) << log.text();
}

// make is a function and not a finished string because the cases are built when the suite is set
// up, before the fixture's daemon can issue anything; the test body calls it.
struct BadCredCase {
  const char* name;
  std::string (*make)();  // the credential to put in a preamble for version CV_PROTOCOL_VERSION, host "node1"
};

// gtest calls this to show a parameter; without it the struct would be printed as raw bytes.
void PrintTo(const BadCredCase& c, std::ostream* os) {
  *os << c.name;
}

// Has the outer form of a credential, prefix and closing colon, around 120 random letters that no
// daemon issued.
std::string forged() {
  std::string s = "MUNGE:";
  for (int i = 0; i < 120; ++i) s += static_cast<char>('A' + (rand() % 26));
  return s + ":";
}
// The field is still in the record, with length zero, so the preamble stays well formed.
std::string missing() {
  return "";
}
// A genuine credential from the fixture's daemon; only its payload, naming node9, disagrees with
// the preamble's node1.
std::string other_host() {
  return credential("CVRP " + std::to_string(CV_PROTOCOL_VERSION) + " node9");
}
std::string other_version() {
  return credential("CVRP " + std::to_string(CV_PROTOCOL_VERSION - 1) + " node1");
}
// Genuine as well, but with nothing in it that ties it to a preamble.
std::string no_payload() {
  return credential("");
}
std::string expired() {
  std::string c = credential("CVRP " + std::to_string(CV_PROTOCOL_VERSION) + " node1", 1);
  // MUNGE counts in whole seconds, so a sleep just over the one-second lifetime could fall short.
  // Encoded at 10.0 it still holds while the clock reads 11; 2200 ms later the clock reads 12 and
  // it has expired.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  return c;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from the fixture.
class PeerIdentityBadCredentialTest : public PeerIdentityMungeTest,
                                      public testing::WithParamInterface<BadCredCase> {};

TEST_P(PeerIdentityBadCredentialTest, LeavesThePeerUnauthenticated) {
  std::string bytes =
      preamble_bytes(PeerIdentity::kPreambleMagic, CV_PROTOCOL_VERSION, "node1", GetParam().make());
  CaptureLog log(D_ALWAYS);
  PeerIdentity id;
  ASSERT_EQ(read_from_memory(bytes, id), 1);  // the connection goes on
  EXPECT_FALSE(id.authenticated);
  EXPECT_EQ(id.uid, -1);
  EXPECT_EQ(id.gid, -1);
  EXPECT_FALSE(id.cluster_daemon);
  EXPECT_STREQ(id.user.c_str(), "");
  // Host and version are what the preamble claims and are filled in regardless; user, uid and gid
  // would have to come from the credential and stay unset.
  EXPECT_STREQ(id.host.c_str(), "node1");
  EXPECT_EQ(id.version, CV_PROTOCOL_VERSION);
  EXPECT_FALSE(id.reason.empty());
  EXPECT_NE(log.text().find(id.reason.c_str()), std::string::npos) << log.text();
}

// gtest builds test names from these strings, so each must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, PeerIdentityBadCredentialTest,
                         testing::Values(BadCredCase{"Forged", forged}, BadCredCase{"Missing", missing},
                                         BadCredCase{"PayloadNamesAnotherHost", other_host},
                                         BadCredCase{"PayloadNamesAnotherVersion", other_version},
                                         BadCredCase{"NoPayload", no_payload},
                                         BadCredCase{"Expired", expired}),
                         [](const testing::TestParamInfo<BadCredCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(PeerIdentityTest, NoMungeDaemonMeansNoCredential) {
  // Nothing listens at this path, so no credential can be made. The sender logs that and still
  // writes its preamble, with the credential left empty, and the reader then reports "no
  // credential".
  PeerIdentity::setMungeSocket("/nonexistent/munge.socket");
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  {
    CaptureLog log(D_ALWAYS);
    ASSERT_EQ(writePreamble(s, CV_PROTOCOL_VERSION, "node1"), 1);
    EXPECT_NE(log.text().find("no MUNGE credential"), std::string::npos) << log.text();
  }
  PeerIdentity id;
  ASSERT_EQ(read_from_memory(buf->bytes(), id), 1);
  EXPECT_FALSE(id.authenticated);
  EXPECT_STREQ(id.reason.c_str(), "no credential");
  // This setting takes precedence over CORVA_MUNGE_SOCKET, so leaving it would turn later tests
  // away from the fixture's daemon.
  PeerIdentity::setMungeSocket(nullptr);
}

// Over a unix-domain stream the kernel names the peer; no MUNGE daemon is
// asked on either side.
TEST(PeerIdentityTest, UnixPeerIsKnownFromTheKernel) {
  // With a path that leads nowhere, an attempt to use MUNGE on either side would fail and be
  // logged; the empty log at the end shows that none was made.
  PeerIdentity::setMungeSocket("/nonexistent/munge.socket");
  CvSocket* pair[2];
  ASSERT_EQ(CvSocket::socketPair(SOCK_STREAM, pair), 0);
  CvSocket* rx = pair[1];
  CvStream tx(pair[0]), rs(pair[1]);
  CaptureLog log(D_ALWAYS);
  ASSERT_EQ(writePreamble(tx, CV_PROTOCOL_VERSION, "localnode"), 1);
  PeerIdentity id;
  ASSERT_EQ(readPreamble(rs, *rx, id), 1);
  EXPECT_TRUE(id.authenticated) << id.reason.c_str();
  EXPECT_EQ(id.uid, static_cast<int64_t>(geteuid()));
  EXPECT_EQ(std::string(id.user.c_str()), name_of(geteuid()));
  EXPECT_STREQ(id.address.c_str(), "unix");
  EXPECT_EQ(id.cluster_daemon, geteuid() == 0);
  EXPECT_EQ(log.text(), "");
  PeerIdentity::setMungeSocket(nullptr);
}

struct MalformedCase {
  const char* name;
  std::string (*bytes)();
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
  *os << c.name;
}

// Well formed as a preamble, though its credential is made up. half_sent, mark_only and
// huge_length cut their bytes from this one.
std::string good() {
  return preamble_bytes(PeerIdentity::kPreambleMagic, CV_PROTOCOL_VERSION, "node1", "MUNGE:abc:");
}
std::string garbage() {
  std::string s;
  for (int i = 0; i < 64; ++i) s += static_cast<char>(rand());
  return s;
}
std::string bad_magic() {
  return preamble_bytes(0x12345678, CV_PROTOCOL_VERSION, "node1", "");
}
// The record mark still announces the full length, but the bytes stop at half of it.
std::string half_sent() {
  std::string b = good();
  return b.substr(0, b.size() / 2);
}
std::string mark_only() {
  return good().substr(0, 4);
}
// One character over the limit and otherwise correct, so only the length can be the cause of the
// refusal. long_credential does the same for the credential.
std::string long_host() {
  return preamble_bytes(PeerIdentity::kPreambleMagic, CV_PROTOCOL_VERSION,
                        std::string(PeerIdentity::kMaxHostLength + 1, 'h'), "");
}
std::string long_credential() {
  return preamble_bytes(PeerIdentity::kPreambleMagic, CV_PROTOCOL_VERSION, "node1",
                        std::string(PeerIdentity::kMaxCredentialLength + 1, 'c'));
}
std::string control_in_host() {
  return preamble_bytes(PeerIdentity::kPreambleMagic, CV_PROTOCOL_VERSION, "no\nde1", "");
}
std::string huge_length() {
  // Record mark, magic, version, then a host length of 2^31.
  std::string b = good().substr(0, 12);
  b[0] = static_cast<char>(0x80);
  // The length 4 has to be given: built from the literal alone, the string would end at the first
  // null byte and hold just \x80.
  return b + std::string("\x80\x00\x00\x00", 4);
}

class PeerIdentityMalformedTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(PeerIdentityMalformedTest, AnswersZero) {
  PeerIdentity id;
  id.authenticated = true;  // must be cleared
  CaptureLog log(D_ALWAYS);
  EXPECT_EQ(read_from_memory(GetParam().bytes(), id), 0);
  EXPECT_FALSE(id.authenticated);
  EXPECT_EQ(id.uid, -1);
  EXPECT_NE(log.text().find("malformed connection preamble"), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerIdentityMalformedTest,
    testing::Values(MalformedCase{"Garbage", garbage}, MalformedCase{"BadMagic", bad_magic},
                    MalformedCase{"HalfSent", half_sent}, MalformedCase{"RecordMarkOnly", mark_only},
                    MalformedCase{"OverLongHost", long_host},
                    MalformedCase{"OverLongCredential", long_credential},
                    MalformedCase{"ControlCharacterInHost", control_in_host},
                    MalformedCase{"HugeLength", huge_length}),
    [](const testing::TestParamInfo<MalformedCase>& i) { return std::string(i.param.name); });

// Guards the input of the malformed cases: if good() were itself unreadable, the ones cut from it
// would answer 0 for the wrong reason.
TEST(PeerIdentityTest, WellFormedPreambleWithBadCredentialIsNotMalformed) {
  PeerIdentity id;
  EXPECT_EQ(read_from_memory(good(), id), 1);
  EXPECT_FALSE(id.authenticated);
}

// A sender that stops half-way and closes: the reader answers 0 at once
// instead of waiting for the rest.
TEST(PeerIdentityTest, HalfSentPreambleOverASocketAnswersZero) {
  TcpPair p;
  ASSERT_TRUE(p.ok());
  std::string b = half_sent();
  // Written straight to the socket, since the bytes already carry their record mark and the stream
  // would add another.
  ASSERT_EQ(p.client_socket().write(b.data(), b.size()), static_cast<ssize_t>(b.size()));
  // Sends end of file after the written half while the socket stays open, so the reader finds the
  // stream ended instead of waiting out its 5000 ms limit.
  p.client_socket().shutdown(SHUT_WR);
  PeerIdentity id;
  EXPECT_EQ(readPreamble(p.server(), p.server_socket(), id), 0);
  // The address comes from the socket, so it is known even when the preamble cannot be read.
  EXPECT_STREQ(id.address.c_str(), "127.0.0.1");
}

sockaddr_storage inet(int family, const char* text) {
  sockaddr_storage ss;
  socklen_t len;
  EXPECT_EQ(CvSocket::makeAddress(family, text, 0, false, &ss, &len), 0) << text;
  return ss;
}

TEST(PeerIdentityTest, LoopbackAddressesAreRecognised) {
  struct {
    int family;
    const char* text;
    bool loopback;
  } cases[] = {{AF_INET, "127.0.0.1", true},
               {AF_INET, "127.0.0.42", true},
               {AF_INET, "128.0.0.1", false},
               {AF_INET, "10.1.2.3", false},
               {AF_INET6, "::1", true},
               {AF_INET6, "::ffff:127.0.0.3", true},
               {AF_INET6, "::ffff:10.0.0.1", false},
               {AF_INET6, "fe80::1", false}};
  for (const auto& c : cases) {
    sockaddr_storage ss = inet(c.family, c.text);
    EXPECT_EQ(PeerIdentity::isLoopback(reinterpret_cast<sockaddr*>(&ss)), c.loopback) << c.text;
  }
  EXPECT_FALSE(PeerIdentity::isLoopback(nullptr));
}

// Judges by the host name alone and ignores the address, so in the table below the host column
// decides the rows that use it.
bool accept_node7(const char* host, const sockaddr*) {
  return strcmp(host, "node7") == 0;
}

TEST(PeerIdentityTest, ClusterDaemonNeedsAccountAndMachine) {
  sockaddr_storage lo = inet(AF_INET, "127.0.0.1");
  sockaddr_storage far = inet(AF_INET, "10.1.2.3");
  const sockaddr* lo_a = reinterpret_cast<sockaddr*>(&lo);
  const sockaddr* far_a = reinterpret_cast<sockaddr*>(&far);
  struct {
    const char* what;
    bool authenticated;
    int uid;
    const char* user;
    const char* host;
    const sockaddr* addr;
    bool (*check)(const char*, const sockaddr*);
    bool daemon;
  } cases[] = {
      {"root on loopback", true, 0, "root", "node1", lo_a, nullptr, true},
      {"product account on loopback", true, 1234, "corva", "node1", lo_a, nullptr, true},
      {"other user on loopback", true, 1234, "alice", "node1", lo_a, nullptr, false},
      {"unauthenticated root", false, 0, "root", "node1", lo_a, nullptr, false},
      {"root elsewhere", true, 0, "root", "node1", far_a, nullptr, false},
      {"root from no address", true, 0, "root", "node1", nullptr, nullptr, false},
      {"root on a configured machine", true, 0, "root", "node7", far_a, accept_node7, true},
      {"root on an unconfigured machine", true, 0, "root", "node8", lo_a, accept_node7, false},
  };
  for (const auto& c : cases) {
    PeerIdentity::setMachineCheck(c.check);
    PeerIdentity id;
    id.authenticated = c.authenticated;
    id.uid = c.uid;
    id.user = c.user;
    id.host = c.host;
    EXPECT_EQ(id.isClusterDaemon(c.addr), c.daemon) << c.what;
  }
  // The part below relies on the loopback rule again, and a plain TEST has no TearDown to reset
  // this.
  PeerIdentity::setMachineCheck(nullptr);

  PeerIdentity id;
  id.authenticated = true;
  id.uid = 1234;
  id.user = "svc";
  EXPECT_FALSE(id.isClusterDaemon(lo_a));
  PeerIdentity::setProductAccount("svc");
  EXPECT_STREQ(PeerIdentity::productAccount().c_str(), "svc");
  EXPECT_TRUE(id.isClusterDaemon(lo_a));
  // Null brings back the built-in account name instead of leaving none.
  PeerIdentity::setProductAccount(nullptr);
  EXPECT_STREQ(PeerIdentity::productAccount().c_str(), "corva");
}

TEST(PeerIdentityTest, MungeSocketComesFromSettingThenEnvironment) {
  setenv("CORVA_MUNGE_SOCKET", "/env/socket", 1);
  EXPECT_STREQ(PeerIdentity::mungeSocket().c_str(), "/env/socket");
  PeerIdentity::setMungeSocket("/set/socket");
  EXPECT_STREQ(PeerIdentity::mungeSocket().c_str(), "/set/socket");
  // Both sources have to go before the last check; with the variable still set, the answer would
  // be /env/socket again.
  PeerIdentity::setMungeSocket(nullptr);
  unsetenv("CORVA_MUNGE_SOCKET");
  EXPECT_STREQ(PeerIdentity::mungeSocket().c_str(), "");
}

TEST(PeerIdentityTest, OverLongHostIsNotSent) {
  auto* buf = new BufferFileDesc;
  CvStream s(buf);
  std::string host(PeerIdentity::kMaxHostLength + 1, 'h');
  EXPECT_EQ(writePreamble(s, CV_PROTOCOL_VERSION, host.c_str()), 0);
  // The refusal comes before anything is written, so the peer does not receive part of a preamble.
  EXPECT_EQ(buf->bytes(), "");
}

// A peer that connects and closes without sending a byte (a readiness
// probe) is dropped like a malformed one but said only under D_NETWORK; a
// peer that broke off after some bytes is still malformed, and said so.
TEST(PeerIdentityTest, AConnectionClosedBeforeAnyByteIsSaidOnlyWhenDebugging) {
  struct Case {
    const char* name;
    std::string bytes;
    bool malformed;
  } cases[] = {
      {"nothing", "", false},
      {"one byte", good().substr(0, 1), true},
      {"the record mark only", mark_only(), true},
  };
  const std::string quiet = "closed before its preamble";
  for (const Case& c : cases) {
    PeerIdentity id;
    id.authenticated = true;  // must be cleared
    {
      // The inner block ends this capture before the one at D_NETWORK starts, so each read is
      // judged at its own debug level.
      CaptureLog log(D_ALWAYS);
      EXPECT_EQ(read_from_memory(c.bytes, id), 0) << c.name;
      EXPECT_FALSE(id.authenticated) << c.name;
      EXPECT_EQ(log.text().find("malformed connection preamble") != std::string::npos, c.malformed)
          << c.name << ": " << log.text();
      EXPECT_EQ(log.text().find(quiet), std::string::npos) << c.name << ": " << log.text();
    }
    CaptureLog debug(D_NETWORK);
    read_from_memory(c.bytes, id);
    // Only the empty input may give the quiet message. With one byte or the four of the record
    // mark, the peer had begun to send, and the message must not appear even at this level.
    EXPECT_EQ(debug.text().find(quiet) != std::string::npos, !c.malformed) << c.name << ": " << debug.text();
  }

  // The same over a real connection whose other end closes at once.
  CvSocket* pair[2];
  ASSERT_EQ(CvSocket::socketPair(SOCK_STREAM, pair), 0);
  auto* tx = new CvStream(pair[0]);
  CvStream rs(pair[1]);
  // On the heap so that it can go in mid-test: deleting it closes its end, and rs meets end of
  // file with no byte before it.
  delete tx;
  CaptureLog log(D_ALWAYS);
  PeerIdentity id;
  EXPECT_EQ(readPreamble(rs, *pair[1], id), 0);
  EXPECT_FALSE(id.authenticated);
  EXPECT_EQ(log.text(), "");
}

}  // namespace

// A credential names the receiver it was made for; shown to another one
// (a sniffed credential replayed to a second daemon) it proves nothing.
TEST_F(PeerIdentityMungeTest, CredentialMadeForAnotherReceiverIsRefused) {
  TcpPair p;
  ASSERT_TRUE(p.ok());
  // Version and host agree with the preamble sent below. Only the last word is off: it names port
  // 1, while the listener has a port picked by the kernel, so the refusal can only be due to the
  // receiver.
  std::string payload = "CVRP " + std::to_string(CV_PROTOCOL_VERSION) + " node1.example 127.0.0.1:1";
  munge_ctx_t ctx = munge_ctx_create();
  ASSERT_NE(ctx, nullptr);
  // The same daemon that the reader will ask, so the credential decodes properly and the payload
  // is what gets judged.
  ASSERT_EQ(munge_ctx_set(ctx, MUNGE_OPT_SOCKET, PeerIdentity::mungeSocket().c_str()), EMUNGE_SUCCESS);
  char* cred = nullptr;
  ASSERT_EQ(munge_encode(&cred, ctx, payload.data(), static_cast<int>(payload.size())), EMUNGE_SUCCESS);
  munge_ctx_destroy(ctx);
  CvStream& c = p.client();
  c.encode();
  int magic = PeerIdentity::kPreambleMagic, version = CV_PROTOCOL_VERSION;
  // From here on, credential means this string and hides the helper function of that name.
  string host("node1.example"), credential(cred);
  free(cred);
  ASSERT_TRUE(c.route(magic) && c.route(version) && c.route(host) && c.route(credential) && c.endofrecord(1));
  PeerIdentity id;
  ASSERT_EQ(readPreamble(p.server(), p.server_socket(), id), 1);
  EXPECT_FALSE(id.authenticated);
  EXPECT_STREQ(id.reason.c_str(), "credential payload does not match the preamble");
}

// A server proves who it is at the head of its answer: the client reads the
// proof on the connection it opened. A proof written on one connection is
// no proof on another, nor is an answer without a credential.
TEST_F(PeerIdentityMungeTest, AServersProofHoldsOnlyOnTheConnectionItWasWrittenOn) {
  TcpPair first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  // The direction is reversed here: the accepting side writes the preamble and the connecting side
  // reads it.
  ASSERT_EQ(writePreamble(first.server(), CV_PROTOCOL_VERSION, "master.example"), 1);
  PeerIdentity id;
  ASSERT_EQ(readServerPreamble(first.client(), id), 1);
  EXPECT_TRUE(id.authenticated) << id.reason.c_str();
  EXPECT_EQ(id.uid, static_cast<int64_t>(geteuid()));
  EXPECT_STREQ(id.host.c_str(), "master.example");

  // A second proof of the first connection, taken off the wire as one who
  // saw it would, and put unchanged on the second connection.
  ASSERT_EQ(writePreamble(first.server(), CV_PROTOCOL_VERSION, "master.example"), 1);
  int fd = first.client_socket().fd();
  char bytes[16384];
  ssize_t n = -1;
  pollfd ready{fd, POLLIN, 0};
  // Reads the socket directly, past the client's stream, to get the bytes unparsed. If nothing
  // arrives within 5000 ms, n stays -1 and the next assertion stops the test.
  if (poll(&ready, 1, 5000) == 1) n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  // Sent from the server's side of the second connection, so that second.client() receives it as
  // its own server's answer.
  ASSERT_EQ(send(second.server_socket().fd(), bytes, static_cast<size_t>(n), 0), n);
  PeerIdentity replayed;
  ASSERT_EQ(readServerPreamble(second.client(), replayed), 1);
  EXPECT_FALSE(replayed.authenticated);
  EXPECT_STREQ(replayed.reason.c_str(), "credential payload does not match the preamble");

  // An answer whose proof has no credential.
  CvStream& s = second.server();
  // The client has read the replayed record to its end, so its next read starts with this one.
  s.encode();
  int magic = PeerIdentity::kPreambleMagic, version = CV_PROTOCOL_VERSION;
  string host("master.example"), none;
  ASSERT_TRUE(s.route(magic) && s.route(version) && s.route(host) && s.route(none) && s.endofrecord(1));
  PeerIdentity bare;
  ASSERT_EQ(readServerPreamble(second.client(), bare), 1);
  EXPECT_FALSE(bare.authenticated);
}
