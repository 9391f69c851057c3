// RolePeerCheck: who may send the master its manager-role transactions, by
// the peer's authenticated identity (PeerTrust), never by what the message
// says.
// - refuse_unless_local_daemon: a cluster daemon of this machine (the
//   time-out reports 66, 192, 197; the local daemons' notices).
// - refuse_unless_lower_candidate: a cluster daemon whose host the role's
//   list names below this master's own place (the retiring notices 70,
//   196, 200: only a lower-ranked holder steps back in favour of this one).
// - refuse_unless_candidate_master: a cluster daemon whose host is a
//   candidate of one of the roles given (notices forwarded by another
//   master: the holders of the roles form the forwarding tree).
// - heartbeat_sender: the sender of a heartbeat. Over a connection, a
//   cluster daemon's machine as the machine check found it. In a datagram,
//   the host a daemon account's credential was made for (a datagram from
//   another host never passes the machine check, so the peer machine is
//   only its address). false when there is none: the heartbeat then
//   changes nothing.
//
// Each refuse_* answers 0 to accept and 1 to refuse; a refusal is logged
// "<daemon>: refusing transaction <n> from <peer>: <why>." (machine may
// be null). REQUIRES the Configuration lock (shared is enough): the role
// lists are read. Thread-safe otherwise.
#pragma once

#include <initializer_list>

#include "util/String.h"

class Machine;
class ManagerRole;
class PeerIdentity;

int refuse_unless_local_daemon(const PeerIdentity* peer, Machine* machine, int command);
int refuse_unless_lower_candidate(const PeerIdentity* peer, Machine* machine, const ManagerRole& role,
                                  int command);
int refuse_unless_candidate_master(const PeerIdentity* peer, Machine* machine,
                                   std::initializer_list<const ManagerRole*> roles, int command);
bool heartbeat_sender(const PeerIdentity* peer, string& host);
