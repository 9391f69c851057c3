// RmDeleteETagCmdInboundTransaction (DeleteEnergyTagCmd 248): a request to
// remove energy policy tags: in one record the user name, the job or step
// id and the tag name (strings), then the deadline (a 64-bit integer, taken
// as a 32-bit time in seconds: below 1 none, past the 32-bit range the
// largest such time). A request that cannot be read
// whole is not acknowledged and the connection ends. Otherwise it is
// acknowledged with one int in its own record: -2 while the cluster is not
// energy-aware; -1 when the requester may not remove these tags, or on
// error; else the number of tag names removed (0 when none matched).
//
// Who may: an administrator (CORVA_ADMIN) or the user whose tags are named
// (an empty user name names the daemon's own user), as the framework
// authenticated the connection (peerIdentity()), never as the request says.
// Keeps the framework's thread control.
#pragma once

#include <cstdint>

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class PeerIdentity;

class RmDeleteETagCmdInboundTransaction : public InboundTransAction {
 public:
  // The acknowledgement while energy awareness is disabled.
  static constexpr int kDisabled = -2;
  // The acknowledgement of a refused request.
  static constexpr int kRefused = -1;

  void do_command() override;

  // Whether the connection's authenticated user may remove the tags of
  // named (the user whose tags the request names; empty: the daemon's own
  // user, own_user).
  static bool mayRemove(const PeerIdentity* peer, const string& named, const string& own_user);

  // The removal's deadline for the one sent: 0 (none) below 1, the largest
  // 32-bit time past that range.
  static int deadline_of(int64_t sent);

  string user_name;
  string job_id;
  string etag_name;
  int64_t deadline = 0;
};
