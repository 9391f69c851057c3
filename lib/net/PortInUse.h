// Whether a TCP port of this host is taken for a server that would listen
// on it: some socket listens on it, or is bound to it without SO_REUSEADDR,
// on any local address. It is found out by binding a fresh socket to the
// port on the wildcard address (IPv4, then IPv6 alone, when the host has
// IPv6) with SO_REUSEADDR, as a server does, and closing it again; a bind
// that fails with EADDRINUSE means taken. The connections of an ended
// server that are left in TIME_WAIT do not count when that server had
// SO_REUSEADDR on its listening socket (they do when it had not: the kernel
// then refuses the bind as well). Nothing is sent and nothing stays open.
// The bind runs with the caller's effective uid: a caller that may not bind
// a port below 1024 learns nothing of such a port (it counts as free).
//
// The answer is a snapshot: another process may take the port a moment
// later, so a program started on a free port must still handle its own
// bind failure.
// A number outside 1..65535 names no port and counts as taken (nothing can
// be started there). Any other bind failure (the host has no such address
// family, say) is not taken to mean the port is in use.
// Thread-safe: no state.
#pragma once

bool port_in_use(int port);
