// Fuzz target: the connection preamble, the first record every connection
// carries, must be read from any byte sequence without crashing, leaking or
// reading past what was given; a malformed one answers 0, and whatever
// the reader made of it is safe to use. The command number that follows a
// preamble is read as the command reader does.
//
// No MUNGE daemon runs beside the fuzzer: the decoder below stands in for
// libmunge's (the target's own definition wins at link time). It accepts a
// credential "FUZZ:<uid>:<payload>" as that uid's and refuses every other
// one, so the fuzzer reaches the payload checks and the authenticated path
// without a round trip per input.
//
// Seeds (corpus/PreambleReadFuzz/, made by this target: see
// sdo/fuzz/FuzzSeeds.h): preambles as writePreamble lays them out, without
// a credential, with a stand-in credential that matches, and one followed
// by a command number.
#include <munge.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/fuzz/FuzzFileDesc.h"
#include "sdo/fuzz/FuzzQuietLog.h"
#include "sdo/fuzz/FuzzSeeds.h"

extern "C" munge_err_t munge_decode(const char* cred, munge_ctx_t, void** buf, int* len, uid_t* uid,
                                    gid_t* gid) {
  if (buf) *buf = nullptr;
  if (len) *len = 0;
  if (!cred || strncmp(cred, "FUZZ:", 5) != 0) return EMUNGE_CRED_INVALID;
  char* end = nullptr;
  unsigned long who = strtoul(cred + 5, &end, 10);
  if (end == cred + 5 || *end != ':') return EMUNGE_CRED_INVALID;
  const char* payload = end + 1;
  size_t n = strlen(payload);
  if (buf && n) {
    *buf = malloc(n);
    memcpy(*buf, payload, n);
    if (len) *len = static_cast<int>(n);
  }
  if (uid) *uid = static_cast<uid_t>(who);
  if (gid) *gid = static_cast<gid_t>(who);
  return EMUNGE_SUCCESS;
}

namespace {

// Every field of a reader's result read, the way the command reader and the
// handlers use them.
size_t use(const PeerIdentity& id) {
  size_t n = id.user.length() + id.address.length() + id.host.length() + id.reason.length();
  if (id.authenticated && id.cluster_daemon) n += static_cast<size_t>(id.version);
  return n;
}

// One preamble record: magic, version, host and credential.
bool preamble(CvStream& s, const char* host, const char* cred) {
  int magic = PeerIdentity::kPreambleMagic, version = CV_PROTOCOL_VERSION;
  string h(host), c(cred);
  return s.route(magic) && s.route(version) && s.route(h) && s.route(c) && s.endofrecord(1);
}

FuzzSeeds seeds() {
  std::string matching = "FUZZ:0:CVRP " + std::to_string(CV_PROTOCOL_VERSION) + " node1.example ";
  return {
      {"no-credential", fuzz_record_bytes([](CvStream& s) { return preamble(s, "node1.example", ""); })},
      {"credential",
       fuzz_record_bytes([&](CvStream& s) { return preamble(s, "node1.example", matching.c_str()); })},
      {"then-command", fuzz_record_bytes([&](CvStream& s) {
         int cmd = GetJobidCmd;
         return preamble(s, "node1.example", matching.c_str()) && s.route(cmd) && s.endofrecord(1);
       })},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log();
  fuzz_write_seeds_if_asked(seeds);
  set_local_host_name("fuzz.example");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  volatile size_t sink = 0;
  {
    // A connection: a socket without a descriptor, so that the credential,
    // not the kernel, names the peer.
    CvStream s(new FuzzFileDesc(data, size));
    CvSocket none(-1);
    PeerIdentity id;
    if (readPreamble(s, none, id)) {
      s.decode();
      int cmd = 0;
      if (s.route(cmd)) sink = sink + static_cast<size_t>(cmd);
    }
    sink = sink + use(id);
  }
  {
    // A datagram from a numeric address, which the machine check sees.
    CvStream s(new FuzzFileDesc(data, size));
    PeerIdentity id;
    readDatagramPreamble(s, "127.0.0.1", id);
    sink = sink + use(id);
  }
  (void)sink;
  return 0;
}
