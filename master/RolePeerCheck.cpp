/*
 * Gates incoming manager-role transactions on the peer's identity. Each refuse_* function runs its
 * tests in order and stops at the first failure, where the shared helper logs the reason and
 * supplies the refusing answer.
 */
#include "RolePeerCheck.h"

#include "ManagerRole.h"
#include "fwork/PeerTrust.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "util/Debug.h"

namespace {
int refuse(Machine* machine, int command, const char* why) {
  dprintfx(D_ALWAYS, "%s: refusing transaction %d from %s: %s.\n", dprintf_command(), command,
           machine ? machine->name() : "an unknown peer", why);
  return 1;
}
}  // namespace

int refuse_unless_local_daemon(const PeerIdentity* peer, Machine* machine, int command) {
  if (!is_cluster_daemon(peer)) return refuse(machine, command, "the sender is not a cluster daemon");
  if (!is_local_cluster_daemon(peer)) return refuse(machine, command, "the sender is not on this machine");
  return 0;
}

int refuse_unless_lower_candidate(const PeerIdentity* peer, Machine* machine, const ManagerRole& role,
                                  int command) {
  // Must come first: peer->host is read further down with no null test.
  if (!is_cluster_daemon(peer)) return refuse(machine, command, "the sender is not a cluster daemon");
  // A master outside the list (or unable to serve) holds nothing to give back.
  if (role.machineTypeBits() == 0)
    return refuse(machine, command, "this machine is no candidate of the role");
  // An equal index is refused too: with this master at 1, a sender at 2 passes, while 0 and 1 do
  // not.
  if (role.indexOf(peer->host) <= role.myIndex())
    return refuse(machine, command, "the sender is no candidate ranked below this machine");
  return 0;
}

int refuse_unless_candidate_master(const PeerIdentity* peer, Machine* machine,
                                   std::initializer_list<const ManagerRole*> roles, int command) {
  if (!is_cluster_daemon(peer)) return refuse(machine, command, "the sender is not a cluster daemon");
  // One matching role is enough; null entries are skipped, and an empty list refuses the sender.
  for (const ManagerRole* r : roles)
    if (r && r->isCandidate(peer->host)) return 0;
  return refuse(machine, command, "the sender is no candidate of a manager role");
}

bool heartbeat_sender(const PeerIdentity* peer, string& host) {
  if (!peer) return false;
  if (peer->datagram) return daemon_account_host(peer, host);
  // A connection's peer address was checked: only a cluster daemon counts,
  // never the host a credential merely claims.
  if (!is_cluster_daemon(peer) || peer->host.empty()) return false;
  // On the connection path host is written only here, so a refusal leaves the caller's value
  // unchanged.
  host = peer->host;
  return true;
}
