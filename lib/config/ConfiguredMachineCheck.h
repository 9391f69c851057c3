// configured_machine_check: the daemons' test of "a machine of the
// cluster" for a peer's connection (PeerIdentity::setMachineCheck). A peer
// on this machine (loopback or unix-domain) passes, as it always has; any
// other passes when the host name it claims names a machine stanza of the
// last configuration read that succeeded (ConfiguredMachines) and that name
// resolves (NameResolver) to the address the connection came from. Without
// an address, or for a name the configuration does not hold, the answer is
// false.
//
// Thread-safe: takes the lock of the configured machines' set briefly and
// resolves outside of it; it may block on the resolver, so it must not be
// called under a lock others wait for.
#pragma once

#include <sys/socket.h>

bool configured_machine_check(const char* host, const sockaddr* addr);
