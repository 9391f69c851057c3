// CvUserCommand is the base of the inbound transactions a user's command
// sends; CmdUser is the requesting user as the command names it. Handlers
// compare it with the authenticated peer (peerIdentity()) before they act.
#pragma once

#include "fwork/InboundTransAction.h"

class CvUserCommand : public InboundTransAction {
 public:
  ~CvUserCommand() override = default;
  string CmdUser;
};
