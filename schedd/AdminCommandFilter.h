// The filter of the scheduling daemon's control commands: they run only
// for an authenticated administrator (a user named in CORVA_ADMIN) or a
// cluster daemon (the master of a machine, the daemon itself). Answers 0
// when the peer may run the command and 1 (logged) when it may not.
#pragma once

class PeerIdentity;

int admin_command_filter(const PeerIdentity* id, const char* command);
// Whether the peer is an authenticated cluster daemon (its credential says
// root or the product account and it comes from a configured machine).
bool is_cluster_daemon(const PeerIdentity* id);
// Whether the authenticated user is one of the configured administrators.
bool is_cluster_administrator(const PeerIdentity* id);
// Only a cluster daemon; 0 or 1 as above.
int cluster_daemon_filter(const PeerIdentity* id, const char* command);
