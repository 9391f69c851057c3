/*
 * Decides whether a peer is the daemon of one of a step's machines by resolving the machine names
 * and comparing the results with the peer's address. findAdmitted looks the step up and asks
 * admits, which copies the names under the step's read lock and releases it before isDaemonOf
 * resolves them, since resolving may wait on the network. An unknown step and a refused peer both
 * give the caller null.
 */
#include "StepPeerCheck.h"

#include <netdb.h>
#include <sys/socket.h>

#include <vector>

#include "config/CvMachine.h"
#include "net/CvSocket.h"
#include "net/NameResolver.h"
#include "net/PeerIdentity.h"
#include "AdminCommandFilter.h"
#include "KmDaemon.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
// Whether name resolves to address (already plain).
bool resolves_to(const std::string& name, const std::string& address) {
  addrinfo hints{};
  // Asks for IPv4 and IPv6 addresses alike, since the peer may have connected over either.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  std::vector<ResolvedAddress> res;
  int rc;
  {
    // The resolver may wait on the network.
    Thread::BlockingSection wait;
    rc = NameResolver::current().addresses(name.c_str(), hints, &res);
  }
  if (rc != 0) {
    dprintfx(D_NETWORK, "%s: cannot resolve %s: %s\n", __PRETTY_FUNCTION__, name.c_str(), gai_strerror(rc));
    return false;
  }
  bool found = false;
  for (size_t i = 0; i < res.size() && !found; ++i) {
    string text = CvSocket::addressText(res[i].addr(), res[i].length);
    // The resolved address goes through plainAddress like the peer's own, so both are compared in
    // the same form.
    found = !text.empty() && StepPeerCheck::plainAddress(text.c_str()) == address;
  }
  return found;
}
}  // namespace

std::string StepPeerCheck::plainAddress(const std::string& address) {
  static const std::string mapped = "::ffff:";
  // An IPv4 address mapped into IPv6 loses its prefix and so equals the same address in plain
  // form. The test for a dot leaves a mapped address written in hex unchanged.
  if (address.size() > mapped.size() && address.compare(0, mapped.size(), mapped) == 0 &&
      address.find('.') != std::string::npos)
    return address.substr(mapped.size());
  return address;
}

const char* StepPeerCheck::peerName(const Machine* machine, const PeerIdentity* peer) {
  if (machine) return machine->name();
  return (peer && !peer->address.empty()) ? peer->address.c_str() : "unknown";
}

std::vector<std::string> StepPeerCheck::machineNames(ScheddStep* ss) {
  std::vector<std::string> names;
  if (!ss) return names;
  for (int i = 0; i < ss->machineListCount(); ++i)
    if (ss->machine_list[i]) names.emplace_back(ss->machine_list[i]->name());
  return names;
}

bool StepPeerCheck::isDaemonOf(const PeerIdentity* peer, const std::vector<std::string>& names) {
  if (!is_cluster_daemon(peer) || peer->address.empty()) return false;
  std::string address = plainAddress(peer->address.c_str());
  // The machine the peer says it is comes first: usually the only one
  // resolved. The claim itself proves nothing.
  for (const std::string& n : names)
    if (Machine::nameCompare(n.c_str(), peer->host.c_str()) == 0 && resolves_to(n, address)) return true;
  for (const std::string& n : names)
    if (Machine::nameCompare(n.c_str(), peer->host.c_str()) != 0 && resolves_to(n, address)) return true;
  return false;
}

bool StepPeerCheck::admits(const PeerIdentity* peer, ScheddStep* ss) {
  // Most refusals need no look at the step.
  if (!ss || !is_cluster_daemon(peer)) return false;
  StepLockGuard stepHold(ss, TracedLock::READ, "StepPeerCheck::admits");
  std::vector<std::string> names = machineNames(ss);
  stepHold.release();
  return isDaemonOf(peer, names);
}

ScheddStep* StepPeerCheck::findAdmitted(const string& sid, const char* label, const Machine* machine,
                                        const PeerIdentity* peer, const char* tag, const char* what) {
  KmDaemon* d = KmDaemon::theKmDaemon;
  ScheddStep* ss = d ? d->findStep(sid, label) : nullptr;
  // An admitted step is returned with the reference findStep took under label, which the caller
  // must drop. On refusal it is dropped here.
  if (!ss || admits(peer, ss)) return ss;
  dprintfx(D_ALWAYS, "%s: %s is not a daemon of a machine of step %s; the %s is refused.\n", tag,
           peerName(machine, peer), sid.c_str(), what);
  ss->rel_stepRef(label);
  return nullptr;
}
