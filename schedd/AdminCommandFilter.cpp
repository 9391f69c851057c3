/*
 * Both filters turn a peer's identity into 0 to run a command or 1 to refuse it, and log each
 * refusal with the command, the peer and its address.
 */
#include "AdminCommandFilter.h"

#include "net/PeerIdentity.h"
#include "util/Debug.h"

// The null test comes first; a returned user name points into id and lives no longer than it.
static const char* who(const PeerIdentity* id) {
  if (!id) return "an unknown peer";
  if (!id->authenticated) return "an unauthenticated peer";
  return id->user.empty() ? "a user without a name here" : id->user.c_str();
}

int admin_command_filter(const PeerIdentity* id, const char* command) {
  if (is_cluster_daemon(id) || is_cluster_administrator(id)) return 0;
  dprintfx(D_ALWAYS, "%s: refused from %s at %s: only a Corvane administrator or a cluster daemon may issue it.\n",
           command, who(id), id ? id->address.c_str() : "?");
  return 1;
}

int cluster_daemon_filter(const PeerIdentity* id, const char* command) {
  if (is_cluster_daemon(id)) return 0;
  dprintfx(D_ALWAYS, "%s: refused from %s at %s: only a cluster daemon may send it.\n", command, who(id),
           id ? id->address.c_str() : "?");
  return 1;
}
