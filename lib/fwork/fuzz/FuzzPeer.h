// The identity of an ordinary user that the fuzz targets serve requests
// for, as the connection preamble would prove it: authenticated, uid and gid
// alike, speaking this protocol version, not a cluster daemon.
#pragma once

#include <cstdint>

#include "net/PeerIdentity.h"

inline PeerIdentity fuzz_user_peer(int64_t uid, const char* name, const char* host = "",
                                   const char* address = "") {
  PeerIdentity p;
  p.authenticated = true;
  p.uid = p.gid = uid;
  p.user = name;
  p.host = host;
  p.address = address;
  p.version = CV_PROTOCOL_VERSION;
  return p;
}
