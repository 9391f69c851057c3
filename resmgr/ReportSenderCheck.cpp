/*
 * Accepts a sender only if it is an authenticated cluster daemon and its host is this one.
 */
#include "ReportSenderCheck.h"

#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "ResMgrMachine.h"
#include "util/Debug.h"

namespace {
int refuse(Machine* machine, int command, const char* why) {
  dprintfx(D_ALWAYS, "%s: refusing transaction %d from %s: %s.\n", dprintf_command(), command,
           machine ? machine->name() : "an unknown peer", why);
  return 1;
}
}  // namespace

int refuse_unless_own_machine(const PeerIdentity* peer, Machine* machine, int command) {
  // This test must stay first: it also catches a null peer, whose host the next test reads. A
  // nameCompare result of 0 means the names match.
  if (!(peer && peer->authenticated && peer->cluster_daemon))
    return refuse(machine, command, "the sender is not a cluster daemon");
  if (Machine::nameCompare(peer->host.c_str(), local_host_name().c_str()) != 0)
    return refuse(machine, command, "the sender is not on the resource manager's machine");
  return 0;
}
