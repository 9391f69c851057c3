// ScheddResetCommand (ScheddResetCmd 22): a scheduling daemon starts afresh.
// It sends an empty record and reads back one int, the start of its
// job-key range (JobKeySetManager), which stays the same for that machine
// across restarts. After the answer the daemon is marked up and gets the
// list of registered schedulers, then the protocol versions of every
// execution daemon that runs (ForwardStartdInfoTransaction 228). A fenced
// daemon, or one for which no range can be had, gets no answer. Keeps the framework's thread control.
#pragma once

#include "ScheddTransAction.h"

class ScheddResetCommand : public ScheddTransAction {
 public:
  void do_command() override;
};
