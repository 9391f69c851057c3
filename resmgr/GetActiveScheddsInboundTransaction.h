// GetActiveScheddsInboundTransaction (GetActiveScheddsCmd 14): the master of
// the central manager's machine asks for the active public scheduling
// daemons. Nothing is read beyond the command; the answer is one string
// element per machine of the configuration that is a public scheduling host
// whose scheduling daemon runs (ResMgrDaemon::get_active_schedds with 0), in
// name order and without a count, then the ending integer (UserCommand).
// Names are public; the query is answered to anyone. Keeps the framework's
// thread control.
#pragma once

#include "UserCommand.h"

class GetActiveScheddsInboundTransaction : public UserCommand {
 public:
  void do_command() override;
};
