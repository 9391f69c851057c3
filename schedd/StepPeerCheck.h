// StepPeerCheck decides whether the peer of a request about one step may be
// served: the requests of a step's starters and execution daemons (its job,
// its executable, its owner's credential, its master port, its end, its
// barriers) are served only to an authenticated cluster daemon (the
// connection's credential says root or the product account) whose address
// is an address of one of the machines the step is dispatched to. Every
// other peer is answered as if the step did not exist.
//
// The peer's claimed host name decides nothing; only the address the
// connection came from does. Machine names are resolved with the system
// resolver, outside every lock and without the thread control.
//
// Thread-safe; holds nothing between calls. Failure results: false, for a
// missing or unauthenticated peer, one that is not a cluster daemon, a step
// without machines, or names that do not resolve to the peer's address.
#pragma once

#include <string>
#include <vector>

#include "util/String.h"

class Machine;
class PeerIdentity;
class ScheddStep;

class StepPeerCheck {
 public:
  // Whether peer may ask about the step of ss. Takes the step lock shared
  // to copy the machine list, so the caller must not hold the step lock; it
  // may hold the step's job lock (which comes first).
  static bool admits(const PeerIdentity* peer, ScheddStep* ss);
  // The step record of sid for a request of peer, which came over the
  // connection of machine (null when not known): one reference taken under
  // label, which the caller releases; null when there is no such step or
  // when peer may not ask about it (admits), so that a refused peer is
  // answered as for an unknown step. A refusal is logged as "<tag>: <peer>
  // is not a daemon of a machine of step <sid>; the <what> is refused.".
  // Lock rules as for admits.
  static ScheddStep* findAdmitted(const string& sid, const char* label, const Machine* machine,
                                  const PeerIdentity* peer, const char* tag, const char* what);
  // The names of the machines of the step's current dispatch. REQUIRES the
  // step lock, shared or exclusive.
  static std::vector<std::string> machineNames(ScheddStep* ss);
  // Whether peer is an authenticated cluster daemon whose address is one of
  // the addresses the named machines resolve to.
  static bool isDaemonOf(const PeerIdentity* peer, const std::vector<std::string>& names);
  // The numeric text of an address with an IPv4 address seen through IPv6
  // unwrapped ("::ffff:10.1.2.3" is "10.1.2.3").
  static std::string plainAddress(const std::string& address);
  // The peer's name for the log: the connection's machine, else the
  // peer's address, else "unknown".
  static const char* peerName(const Machine* machine, const PeerIdentity* peer);
};
