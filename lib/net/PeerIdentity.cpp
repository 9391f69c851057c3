#include "net/PeerIdentity.h"

#include <netdb.h>

#include <munge.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "net/CvSocket.h"
#include "net/NameResolver.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "util/UserName.h"

namespace {

std::mutex g_settings;
std::string g_product_account = "corva";
std::string g_munge_socket;
bool (*g_machine_check)(const char*, const sockaddr*) = nullptr;

bool default_machine_check(const char*, const sockaddr* addr) {
  if (!addr) return false;
  return addr->sa_family == AF_UNIX || PeerIdentity::isLoopback(addr);
}

// What the credential's payload must say for this preamble.
std::string expected_payload(int version, const char* host) {
  return "CVRP " + std::to_string(version) + " " + (host ? host : "");
}

// "address:port" of one end of a connected internet socket (the peer's, or
// our own), numeric, with IPv4 addresses seen through IPv6 unwrapped; empty
// for anything else.
std::string endpoint_text(int fd, bool peer) {
  if (fd < 0) return "";
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0 || (ss.ss_family != AF_INET && ss.ss_family != AF_INET6)) return "";
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  if (NameResolver::current().nameInfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, serv,
                                       sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "";
  std::string h(host);
  if (h.rfind("::ffff:", 0) == 0 && h.find('.') != std::string::npos) h = h.substr(7);
  return h + ":" + serv;
}

// The credential also names the receiver as the sender dialled it, so a
// credential seen on its way to one daemon is no good to any other.
std::string bound_payload(int version, const char* host, const std::string& dest) {
  return expected_payload(version, host) + " " + dest;
}

munge_ctx_t make_context() {
  munge_ctx_t ctx = munge_ctx_create();
  if (!ctx) return nullptr;
  string path = PeerIdentity::mungeSocket();
  if (!path.empty() && munge_ctx_set(ctx, MUNGE_OPT_SOCKET, path.c_str()) != EMUNGE_SUCCESS) {
    munge_ctx_destroy(ctx);
    return nullptr;
  }
  return ctx;
}

const char* munge_error_text(munge_ctx_t ctx, munge_err_t err) {
  const char* t = ctx ? munge_ctx_strerror(ctx) : nullptr;
  return t ? t : munge_strerror(err);
}

int sock_option(int fd, int option) {
  if (fd < 0) return -1;
  int v = -1;
  socklen_t len = sizeof v;
  return getsockopt(fd, SOL_SOCKET, option, &v, &len) == 0 ? v : -1;
}

// SO_PEERCRED names the other end of a connected stream; on a datagram
// socket it names nobody in particular, so datagrams carry credentials.
bool kernel_knows_peer(int fd) {
  return sock_option(fd, SO_DOMAIN) == AF_UNIX && sock_option(fd, SO_TYPE) == SOCK_STREAM;
}

// Host names are logged and compared: control characters have no place in
// one and mark the preamble as hostile.
bool printable(const char* s) {
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

int malformed(PeerIdentity& out, const char* why) {
  string address = out.address;
  out.clear();
  out.address = address;
  out.reason = why;
  dprintfx(D_ALWAYS, "%s: malformed connection preamble from %s: %s\n", dprintf_command(),
           out.address.empty() ? "an unknown peer" : out.address.c_str(), why);
  return 0;
}

// A peer that connected and closed without sending a byte (a readiness
// probe, a port scan) broke nothing: that is news only when debugging.
int closed_unsaid(PeerIdentity& out) {
  string address = out.address;
  out.clear();
  out.address = address;
  out.reason = "closed before the preamble";
  dprintfx(D_NETWORK, "%s: connection from %s closed before its preamble\n", dprintf_command(),
           out.address.empty() ? "an unknown peer" : out.address.c_str());
  return 0;
}

}  // namespace

void PeerIdentity::clear() {
  authenticated = false;
  uid = gid = -1;
  user = "";
  address = "";
  host = "";
  version = -1;
  cluster_daemon = false;
  datagram = false;
  reason = "";
}

bool PeerIdentity::isClusterDaemon(const sockaddr* addr) const {
  if (!authenticated) return false;
  bool account = uid == 0 || (!user.empty() && user == productAccount().c_str());
  return account && checkMachine(host.c_str(), addr);
}

void PeerIdentity::setProductAccount(const char* name) {
  std::lock_guard<std::mutex> g(g_settings);
  g_product_account = name && *name ? name : "corva";
}

string PeerIdentity::productAccount() {
  std::lock_guard<std::mutex> g(g_settings);
  return string(g_product_account.c_str());
}

void PeerIdentity::setMachineCheck(bool (*check)(const char*, const sockaddr*)) {
  std::lock_guard<std::mutex> g(g_settings);
  g_machine_check = check;
}

bool PeerIdentity::checkMachine(const char* host, const sockaddr* addr) {
  bool (*check)(const char*, const sockaddr*);
  {
    std::lock_guard<std::mutex> g(g_settings);
    check = g_machine_check ? g_machine_check : default_machine_check;
  }
  return check(host ? host : "", addr);
}

bool PeerIdentity::isLoopback(const sockaddr* addr) {
  if (!addr) return false;
  if (addr->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(addr);
    return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(addr);
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

void PeerIdentity::setMungeSocket(const char* path) {
  std::lock_guard<std::mutex> g(g_settings);
  g_munge_socket = path ? path : "";
}

string PeerIdentity::mungeSocket() {
  {
    std::lock_guard<std::mutex> g(g_settings);
    if (!g_munge_socket.empty()) return string(g_munge_socket.c_str());
  }
  return string(getenv("CORVA_MUNGE_SOCKET"));
}

int writePreamble(CvStream& s, int version, const char* host, int flush) {
  if (!host) host = "";
  if (strlen(host) > static_cast<size_t>(PeerIdentity::kMaxHostLength)) {
    errno = EINVAL;
    return 0;
  }
  string cred;
  // Over a unix-domain socket the receiver asks the kernel who we are; a
  // credential would only cost a round trip to the MUNGE daemon.
  if (!kernel_knows_peer(s.get_fd())) {
    std::string payload = bound_payload(version, host, endpoint_text(s.get_fd(), true));
    munge_ctx_t ctx = make_context();
    char* c = nullptr;
    munge_err_t err =
        ctx ? munge_encode(&c, ctx, payload.data(), static_cast<int>(payload.size())) : EMUNGE_NO_MEMORY;
    if (err == EMUNGE_SUCCESS && c) {
      cred = c;
    } else {
      dprintfx(D_ALWAYS, "%s: no MUNGE credential for the connection preamble: %s\n", dprintf_command(),
               munge_error_text(ctx, err));
    }
    free(c);
    if (ctx) munge_ctx_destroy(ctx);
  }
  int magic = PeerIdentity::kPreambleMagic;
  string h(host);
  s.encode();
  if (!s.route(magic) || !s.route(version) || !s.route(h) || !s.route(cred)) return 0;
  return s.endofrecord(flush) ? 1 : 0;
}

namespace {

// A counted text of at most max bytes (the library's own string reader keeps
// state that is not safe to share between threads).
bool read_text(CvStream& s, unsigned max, std::string& out) {
  u_int n = 0;
  if (!xdr_u_int(s.stream, &n) || n > max) return false;
  out.assign(n, '\0');
  if (n && !NetStream::get_opaque(s.stream, out.data(), n)) return false;
  return out.find('\0') == std::string::npos;
}

// Reads the record and identifies the peer: through the kernel when fd is
// a connected unix-domain stream, else through the credential, which must
// name fd's own end when there is a connection (fd -1: a datagram). out.address
// is already set; peer (may be null) is the address the machine check sees.
int read_preamble(CvStream& s, int fd, const sockaddr* peer, PeerIdentity& out) {
  s.decode();
  int magic = 0;
  if (!s.route(magic)) {
    if (s.bytesReceived() == 0 && s.endOfInput()) return closed_unsaid(out);
    return malformed(out, "truncated before the magic number");
  }
  if (magic != PeerIdentity::kPreambleMagic) return malformed(out, "bad magic number");
  int version = -1;
  if (!s.route(version)) return malformed(out, "truncated before the protocol version");
  std::string host_text;
  if (!read_text(s, PeerIdentity::kMaxHostLength, host_text))
    return malformed(out, "truncated or over-long host name");
  std::string cred_text;
  if (!read_text(s, PeerIdentity::kMaxCredentialLength, cred_text))
    return malformed(out, "truncated or over-long credential");
  bool host_ok = printable(host_text.c_str());
  if (!host_ok) return malformed(out, "control characters in the host name");
  // The rest of the record belongs to a later protocol; the command that
  // follows starts a record of its own.
  if (!s.skiprecord()) return malformed(out, "truncated record");

  out.version = version;
  out.host = host_text.c_str();

  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  if (fd >= 0 && kernel_knows_peer(fd)) {
    ucred cr{};
    socklen_t cr_len = sizeof cr;
    // A pid of 0 means the kernel recorded no peer.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &cr_len) == 0 && cr.pid > 0) {
      uid = cr.uid;
      gid = cr.gid;
      out.authenticated = true;
    } else {
      out.reason = "no peer credentials";
    }
  } else if (cred_text.empty()) {
    out.reason = "no credential";
  } else {
    munge_ctx_t ctx = make_context();
    void* payload = nullptr;
    int len = 0;
    munge_err_t err =
        ctx ? munge_decode(cred_text.c_str(), ctx, &payload, &len, &uid, &gid) : EMUNGE_NO_MEMORY;
    if (err != EMUNGE_SUCCESS) {
      out.reason = string::format("credential refused: %s", munge_error_text(ctx, err));
    } else {
      std::string got = payload && len > 0 ? std::string(static_cast<char*>(payload), static_cast<size_t>(len)) : "";
      std::string prefix = expected_payload(version, host_text.c_str()) + " ";
      // A connection knows the address it was reached at and checks it; a
      // datagram does not.
      std::string here = fd >= 0 ? endpoint_text(fd, false) : "";
      bool ok = got.size() >= prefix.size() && got.compare(0, prefix.size(), prefix) == 0 &&
                (here.empty() || got.substr(prefix.size()) == here);
      if (ok)
        out.authenticated = true;
      else
        out.reason = "credential payload does not match the preamble";
    }
    free(payload);
    if (ctx) munge_ctx_destroy(ctx);
  }

  if (out.authenticated) {
    out.uid = uid;
    out.gid = gid;
    out.user = user_name_of(uid);
    out.cluster_daemon = out.isClusterDaemon(peer);
  } else {
    dprintfx(D_ALWAYS, "%s: connection from %s (host %s) is not authenticated: %s\n", dprintf_command(),
             out.address.empty() ? "an unknown peer" : out.address.c_str(), out.host.c_str(),
             out.reason.c_str());
  }
  return 1;
}

// A datagram's sender field is whatever the sender wrote there, and its
// credential covers neither the body nor the receiver: the machine check
// sees a datagram's sender only when it is on this machine (loopback or
// unix-domain), else no address at all.
const sockaddr* datagram_peer(const sockaddr* from) {
  if (!from) return nullptr;
  return from->sa_family == AF_UNIX || PeerIdentity::isLoopback(from) ? from : nullptr;
}

}  // namespace

int readPreamble(CvStream& s, CvSocket& sock, PeerIdentity& out) {
  out.clear();
  const sockaddr* peer = sock.peerAddress();
  if (s.peerAddressLength() > 0) {
    const auto* from = reinterpret_cast<const sockaddr*>(&s.peerAddress());
    out.address = CvSocket::addressText(from, s.peerAddressLength());
    out.datagram = true;
    peer = datagram_peer(from);
  } else {
    out.address = sock.peerAddressText();
  }
  return read_preamble(s, sock.fd(), peer, out);
}

int readDatagramPreamble(CvStream& s, const char* from_text, PeerIdentity& out) {
  out.clear();
  out.address = from_text;
  out.datagram = true;
  sockaddr_storage ss;
  socklen_t len;
  const sockaddr* peer = nullptr;
  if (CvSocket::makeAddress(AF_INET, from_text, 0, false, &ss, &len) == 0 ||
      CvSocket::makeAddress(AF_INET6, from_text, 0, false, &ss, &len) == 0)
    peer = reinterpret_cast<const sockaddr*>(&ss);
  // An empty text would parse as the wildcard address.
  if (!from_text || !*from_text) peer = nullptr;
  return read_preamble(s, -1, datagram_peer(peer), out);
}

int readServerPreamble(CvStream& s, PeerIdentity& out) {
  out.clear();
  int fd = s.get_fd();
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  const sockaddr* peer = nullptr;
  if (fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
    peer = reinterpret_cast<const sockaddr*>(&ss);
    out.address = CvSocket::addressText(peer, len);
  }
  // Without a connection there is no end of it the credential could name.
  if (fd < 0 || !peer) {
    return malformed(out, "no connection to read a server's preamble on");
  }
  return read_preamble(s, fd, peer, out);
}
