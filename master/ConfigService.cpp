// The configuration service: the peer check of its transactions. The
// listener and the database thread are not built yet: a database
// configuration opens no configuration-service port, and a comparison
// request returns at once.
#include "ConfigService.h"

#include "fwork/PeerTrust.h"
#include "net/PeerIdentity.h"
#include "util/Debug.h"

void ConfigService::start(Master&) {}
void ConfigService::requestComparison() {}

int ConfigService::refusePeer(const PeerIdentity* peer, const char* what) {
  if (is_cluster_daemon(peer)) return 0;
  dprintfx(D_ALWAYS,
           "%s: refusing %s from %s: only a daemon of a cluster machine may use the configuration service.\n",
           dprintf_command(), what,
           peer && !peer->address.empty() ? peer->address.c_str() : "an unknown peer");
  return 1;
}
