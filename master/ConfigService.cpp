// The configuration service: its listener, and the peer check of its
// transactions. The database thread is not built yet: a comparison request
// returns at once.
#include "ConfigService.h"

#include "Master.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/PeerTrust.h"
#include "net/PeerIdentity.h"
#include "util/Debug.h"

int ConfigService::port() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_config_service_port() : kDefaultPort;
}

void ConfigService::start(Master& m) {
  // Opened like the master's other listeners: one that cannot open its
  // port ends the master through handleOpenReturn.
  int p = port();
  int rc = m.openStreamListener(p);
  dprintfx(D_FULLDEBUG, "%s: configuration service on port %d%s\n", __PRETTY_FUNCTION__, p,
           rc < 0 ? " could not be opened" : "");
  m.handleOpenReturn(rc < 0 ? -1 : 0);
}
void ConfigService::requestComparison() {}

int ConfigService::refusePeer(const PeerIdentity* peer, const char* what) {
  if (is_cluster_daemon(peer)) return 0;
  dprintfx(D_ALWAYS,
           "%s: refusing %s from %s: only a daemon of a cluster machine may use the configuration service.\n",
           dprintf_command(), what,
           peer && !peer->address.empty() ? peer->address.c_str() : "an unknown peer");
  return 1;
}
