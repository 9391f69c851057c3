// PeerTrust: what a daemon may believe about the peer of a connection, from
// its authenticated identity (PeerIdentity) alone, never from what the
// message says. One place for the checks the daemons' filters share.
//
// - is_cluster_daemon: authenticated as root or the product account, and
//   the machine check passed (a configured machine). A datagram from
//   another host never passes the machine check: the framework cannot tell
//   where it came from, so it names the peer by its address.
// - is_cluster_administrator: authenticated as a user on the administrator
//   list (CvUserCommand::setAdministrators).
// - is_local_cluster_daemon: a cluster daemon of this machine: loopback or
//   unix-domain, or a claimed host that names local_host_name()
//   (Machine::nameCompare).
// - daemon_account_host: the host a daemon account's credential was made
//   for, whatever the machine check said; this is the sender of a datagram
//   from another host (its credential's payload binds the host name).
//
// All answer false (and leave `host` alone) for a null or unauthenticated
// peer. Pure functions over the identity and the process's settings;
// thread-safe.
#pragma once

#include "util/String.h"

class PeerIdentity;

bool is_cluster_daemon(const PeerIdentity* id);
bool is_cluster_administrator(const PeerIdentity* id);
bool is_local_cluster_daemon(const PeerIdentity* id);
bool daemon_account_host(const PeerIdentity* id, string& host);
