// CvUserCommand is the base of the inbound transactions a user's command
// sends; CmdUser is the requesting user as the command names it, which the
// peer could have written anything into. Handlers act only when
// cmdUserMatchesPeer() says the authenticated peer may speak for CmdUser:
// it is that user, or it is an administrator.
//
// The administrators are one process-wide list of user names, which the
// configuration sets (from CORVA_ADMIN) and may replace at any time.
// Thread-safe: the list is guarded; a transaction is used by one thread.
#pragma once

#include "fwork/InboundTransAction.h"
#include "util/SimpleVector.h"

class CvUserCommand : public InboundTransAction {
 public:
  ~CvUserCommand() override = default;

  // Nonzero when the peer is authenticated under a user name and that name
  // is CmdUser or one of the administrators; 0 otherwise (no peer, an
  // unauthenticated one, or one whose uid has no name here).
  int cmdUserMatchesPeer() const;

  // Replaces the administrators' list with a copy of names (empty names are
  // left out).
  static void setAdministrators(const Vector<string>& names);
  // Whether user is one of the administrators of that list.
  static int isAdministrator(const string& user);

  string CmdUser;
};
