// configured_machine_check: the daemons' test of "a machine of the
// cluster" for a peer's connection (PeerIdentity::setMachineCheck). A peer
// on this machine (loopback or unix-domain) passes, as it always has; any
// other passes when the host name it claims names a machine stanza of the
// configuration read now and that name resolves (NameResolver) to the
// address the connection came from. Without an address, or for a name the
// configuration does not hold, the answer is false.
//
// Thread-safe: takes the machine registry's lock and the machine's count
// lock, each briefly, and resolves outside of both; it may block on the
// resolver, so it must not be called under a lock others wait for.
#pragma once

#include <sys/socket.h>

bool configured_machine_check(const char* host, const sockaddr* addr);
