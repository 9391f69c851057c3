// The subnet of an interface: its address AND its netmask, in the interface's
// socket family (AfInet or AfInet6), as the heartbeat code of the region
// manager and of the execution daemon both compute it.
//
// getSubnet fills subnet (16 bytes; an IPv4 subnet takes the first 4 and the
// rest are zero) and answers 0, or -1 (subnet zeroed) when the family is
// neither AfInet nor AfInet6 or the address or the netmask is not an address
// text of that family. subnetText gives the subnet as the family's address
// text, or "" when it cannot be formed. Pure functions, thread-safe; no name
// is resolved.
#pragma once

#include <netinet/in.h>

#include "net/SocketTypes.h"
#include "util/String.h"

int getSubnet(const char* address, const char* netmask, in6_addr* subnet, SocketFamily family);
string subnetText(const char* address, const char* netmask, SocketFamily family);
