// The proof a master opens its answer to the raw configuration (79) with:
// a preamble record whose MUNGE credential names the asker's end of the
// connection (readServerPreamble). mastersProof reads it on the asker's
// stream and answers true when it came and says root.
#pragma once

#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"

inline bool mastersProof(CvStream& s) {
  s.decode();
  PeerIdentity who;
  return readServerPreamble(s, who) && who.authenticated && who.uid == 0;
}
