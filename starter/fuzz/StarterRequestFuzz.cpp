// Fuzz target: the starter's command reader serving a connection from the
// user side (a process of the step's owner, or anyone else on the node, on
// the starter's sockets), with the starter's own command table. Every order
// only the execution daemon may give must be refused by its filter before
// its record is read; what such a peer may send (a start-up failure report)
// must be read from any byte sequence without crashing, leaking or hanging.
// The first input byte picks the peer: the step's owner, another user, or
// a peer the reader could not identify. The starter has no job here.
//
// Seeds (corpus/StarterRequestFuzz/, made by this target: see
// sdo/fuzz/FuzzSeeds.h): a start-up failure report, a ping and a signal
// order as their senders write them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fwork/AllCommands.h"
#include "fwork/CommandTable.h"
#include "net/CvRouteDaemon.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "fwork/fuzz/FuzzPeer.h"
#include "job/Step.h"
#include "sdo/CvStream.h"
#include "sdo/fuzz/FuzzFileDesc.h"
#include "sdo/fuzz/FuzzQuietLog.h"
#include "sdo/fuzz/FuzzSeeds.h"
#include "Starter.h"
#include "StarterStep.h"

namespace {

// The starter with its command reader in reach.
class FuzzStarter : public Starter {
 public:
  using CvNetProcess::commandLoop;
};

FuzzStarter* g_starter = nullptr;
PeerIdentity g_peers[3];

std::string with_peer(char peer, const std::string& records) {
  return std::string(1, peer) + records;
}

FuzzSeeds seeds() {
  return {
      {"startup-failure", with_peer(0, fuzz_record_bytes([](CvStream& s) {
                                      int cmd = StarterFailureCmd, pid = 4242;
                                      string msg("cannot open the step's standard output");
                                      return s.route(cmd) && s.route(pid) && s.route(msg) && s.endofrecord(1);
                                    }))},
      {"ping", with_peer(1, fuzz_record_bytes([](CvStream& s) {
                           int cmd = PingCmd;
                           return s.route(cmd) && s.endofrecord(1);
                         }))},
      {"signal", with_peer(0, fuzz_record_bytes([](CvStream& s) {
                             int cmd = SignalJobCmd, sig = 15, order = SignalJobCmd, kill_ok = 0, flag = 0;
                             string step("node.fuzz.1.0");
                             return s.route(cmd) && s.route(sig) && s.route(step) && s.route(order) &&
                                    s.route(kill_ok) && s.route(flag) && s.endofrecord(1);
                           }))},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_quiet_log();
  set_local_host_name("node.fuzz");
  Step::_allocFcn = StarterStep::createStarterStep;
  g_starter = new FuzzStarter;
  g_starter->commandTable = new CommandTable(EndOfCommands);
  Starter::registerCommands(*g_starter->commandTable);
  g_peers[0] = fuzz_user_peer(65534, "nobody");
  g_peers[1] = fuzz_user_peer(65533, "");
  g_peers[2].reason = "no peer credentials";
  fuzz_write_seeds_if_asked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  CvStream s(new FuzzFileDesc(data + 1, size - 1));
  g_starter->commandLoop(s, nullptr, g_peers[data[0] % 3]);
  return 0;
}
