// The filter of the scheduling daemon's control commands: they run only
// for an authenticated administrator (a user named in CORVA_ADMIN) or a
// cluster daemon (the master of a machine, the daemon itself). Answers 0
// when the peer may run the command and 1 (logged) when it may not.
// is_cluster_daemon and is_cluster_administrator are the framework's
// (fwork/PeerTrust.h).
#pragma once

#include "fwork/PeerTrust.h"

class PeerIdentity;

int admin_command_filter(const PeerIdentity* id, const char* command);
// Only a cluster daemon; 0 or 1 as above.
int cluster_daemon_filter(const PeerIdentity* id, const char* command);
