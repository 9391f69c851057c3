// The resource manager's one test of who may tell it about machines: the
// reports and notices of the execution daemons, the scheduling daemons and
// the region managers (19, 20, 22, 24, 27, 120, 156, 189, 203, 206, 208,
// 235) and their requests for energy coefficients (249)
// are taken only from a daemon of a machine of the configuration now in
// force, by the peer's authenticated identity: a credential of root or the
// product account (PeerIdentity::cluster_daemon) and a machine record of the
// host that credential came with which the configuration read. The
// central-manager notice (67) is taken only from such a daemon on the
// resource manager's own machine (its master).
//
// Each answers 0 to accept and 1 to refuse; a refusal is logged with the
// command number and the reason. Stateless and thread-safe.
// The first test is the framework's (fwork/PeerTrust).
#pragma once

#include "fwork/PeerTrust.h"

class Machine;
class PeerIdentity;

// REQUIRES: machine is the connection's peer machine (may be null).
int refuse_unless_own_machine(const PeerIdentity* peer, Machine* machine, int command);
