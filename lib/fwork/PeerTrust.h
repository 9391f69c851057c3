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
// - refuse_unless_configured_daemon: the filter of the reports and notices
//   daemons send about their machines: a cluster daemon whose connection's
//   peer machine is a machine record of the configuration now in force
//   (CvConfig::isCurrent). A daemon of a host the configuration does not
//   name gets a record of its own in the registry; it is no machine of the
//   cluster. Answers 0 to accept and 1 to refuse; a refusal is logged with
//   the command number and the reason.
//
// All answer false (and leave `host` alone) for a null or unauthenticated
// peer. Pure functions over the identity and the process's settings;
// thread-safe.
#pragma once

#include "util/String.h"

class Machine;
class PeerIdentity;

bool is_cluster_daemon(const PeerIdentity* id);
bool is_cluster_administrator(const PeerIdentity* id);
bool is_local_cluster_daemon(const PeerIdentity* id);
bool daemon_account_host(const PeerIdentity* id, string& host);
// REQUIRES: machine is the connection's peer machine (may be null).
int refuse_unless_configured_daemon(const PeerIdentity* peer, Machine* machine, int command);
