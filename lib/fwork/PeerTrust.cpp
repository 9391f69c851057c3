/*
 * Judges a peer by its authenticated identity in layers: the local check builds on the
 * cluster-daemon check, and the message filter adds a test of the machine record to it. Refusals
 * pass through one helper that logs the reason and answers 1.
 */
#include "fwork/PeerTrust.h"

#include <cstring>

#include "config/CvMachine.h"
#include "fwork/CvUserCommand.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "util/Debug.h"

namespace {
// An empty user is ruled out first, so it can't match an account name that is itself empty.
bool daemon_account(const PeerIdentity* id) {
  return id && id->authenticated &&
         (id->uid == 0 || (!id->user.empty() && id->user == PeerIdentity::productAccount()));
}

bool local_address(const string& address) {
  const char* a = address.c_str();
  return strncmp(a, "127.", 4) == 0 || strncmp(a, "::ffff:127.", 11) == 0 || address == "::1" ||
         strncmp(a, "unix", 4) == 0;
}

int refuse(Machine* machine, int command, const char* why) {
  dprintfx(D_ALWAYS, "%s: refusing transaction %d from %s: %s.\n", dprintf_command(), command,
           machine ? machine->name() : "an unknown peer", why);
  return 1;
}
}  // namespace

bool is_cluster_daemon(const PeerIdentity* id) {
  return id && id->authenticated && id->cluster_daemon;
}

bool is_cluster_administrator(const PeerIdentity* id) {
  if (!id || !id->authenticated || id->user.empty()) return false;
  return CvUserCommand::isAdministrator(id->user) != 0;
}

bool is_local_cluster_daemon(const PeerIdentity* id) {
  if (!is_cluster_daemon(id)) return false;
  if (local_address(id->address)) return true;
  return !id->host.empty() && Machine::nameCompare(id->host.c_str(), local_host_name().c_str()) == 0;
}

bool daemon_account_host(const PeerIdentity* id, string& host) {
  if (!daemon_account(id) || id->host.empty()) return false;
  host = id->host;
  return true;
}

int refuse_unless_configured_daemon(const PeerIdentity* peer, Machine* machine, int command) {
  if (!is_cluster_daemon(peer)) return refuse(machine, command, "the sender is not a cluster daemon");
  // The cast gives null for a null machine as well as for another Machine type, so both are
  // refused.
  auto* m = dynamic_cast<CvMachine*>(machine);
  if (!m || !m->isCurrent()) return refuse(machine, command, "the sender is not a machine of the cluster");
  return 0;
}
