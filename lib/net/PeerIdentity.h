// PeerIdentity is what a receiver knows about the other end of a connection,
// learnt from the connection preamble: who the peer is according to a
// service this host trusts (MUNGE for internet connections, the kernel's
// SO_PEERCRED for unix-domain ones), never according to the message itself.
//
// The preamble is one record that the connecting side sends right after
// connect, before any command number: the magic int kPreambleMagic, the
// sender's protocol version (int), its host name (string) and a MUNGE
// credential (string; empty when none could be had) whose payload is
// "CVRP <version> <host>", so a credential cannot be lifted into another
// preamble. Over unix-domain stream sockets the credential is left empty:
// the receiver asks the kernel instead.
//
// Failures: writePreamble answers 0 when the record could not be written
// (a missing credential is logged and is not a failure). readPreamble
// answers 0 for a malformed record (bad magic, truncated, over-long fields),
// with `out` unauthenticated, and logs it; a connection closed before any
// byte also answers 0 but is logged under D_NETWORK only; a bad, missing, replayed or expired credential,
// or one whose payload does not match, is no failure: `out` is left
// unauthenticated (uid and gid -1) with the reason logged and in `reason`.
// Thread safety: the settings are guarded and may be changed at any time;
// readPreamble and writePreamble may run on many threads at once.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "sdo/ProtocolVersion.h"
#include "util/String.h"

class CvSocket;
class CvStream;

class PeerIdentity {
 public:
  static constexpr int kPreambleMagic = 0x43565250;  // "CVRP"
  static constexpr int kMaxHostLength = 1024;
  static constexpr int kMaxCredentialLength = 8192;

  PeerIdentity() = default;
  // Back to "nothing known".
  void clear();

  bool authenticated = false;
  int64_t uid = -1;
  int64_t gid = -1;
  string user;       // empty when the uid has no name here
  string address;    // numeric text of the peer address
  string host;       // the host name the peer claims
  int version = -1;  // the peer's protocol version
  bool cluster_daemon = false;
  // The preamble came in a datagram: the peer address is only what the
  // datagram says, and the machine check passes only on this machine.
  bool datagram = false;
  string reason;  // why the peer is not authenticated

  // Decides whether an authenticated peer is a cluster daemon: root or the
  // product account, on a machine of the cluster (the machine check).
  bool isClusterDaemon(const sockaddr* addr) const;

  // The product account's user name (default "corva").
  static void setProductAccount(const char* name);
  static string productAccount();
  // The test of "a configured machine": given the claimed host name and the
  // peer's address (null when unknown). Null restores the default, which
  // accepts only loopback and unix-domain peers.
  static void setMachineCheck(bool (*check)(const char* host, const sockaddr* addr));
  static bool checkMachine(const char* host, const sockaddr* addr);
  static bool isLoopback(const sockaddr* addr);
  // The MUNGE socket to talk to; null or "" falls back to the environment
  // variable CORVA_MUNGE_SOCKET, then to the library's default.
  static void setMungeSocket(const char* path);
  static string mungeSocket();
};

// Writes the preamble record: sent at once when flush is set, else only
// ended, so that a datagram carries the preamble and the command together.
// 1, or 0 when the stream failed (or host is longer than kMaxHostLength).
int writePreamble(CvStream& s, int version, const char* host, int flush = 1);
// Reads the preamble record from s, the connection carried by sock. The
// peer's address is the stream's datagram sender when it has one, else
// sock's peer. Unix-domain stream peers are identified by SO_PEERCRED;
// every other peer by its credential. A datagram's sender is forgeable, so
// the machine check (cluster_daemon) sees it only when it is loopback or
// unix-domain, else no address. 1 with `out` filled, or 0 for a malformed
// preamble.
int readPreamble(CvStream& s, CvSocket& sock, PeerIdentity& out);
// The same for a datagram already received into s (over memory) from the
// numeric address from_text: the identity always comes from the credential,
// and the machine check sees from_text only when it is a loopback address.
int readDatagramPreamble(CvStream& s, const char* from_text, PeerIdentity& out);
// A server's proof of who it is, for a client that acts on what the server
// answers (a configurator applies the configuration it fetches as root):
// the server writes a preamble record at the head of its answer
// (writePreamble on its side of the connection, so the credential names the
// client's end of it), and the client reads it on the stream of the
// connection it opened. 1 with `out` filled as readPreamble fills it (the
// credential must name this end of the connection, so one seen on another
// connection is refused), or 0 for a malformed record or a stream with no
// connection.
int readServerPreamble(CvStream& s, PeerIdentity& out);
