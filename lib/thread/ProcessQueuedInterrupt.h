// ProcessQueuedInterrupt holds the process's one process manager. The
// program installs it (and keeps it) before it starts any child process;
// nothing here owns or deletes it.
// Not guarded: set it once at start-up, before threads that spawn.
#pragma once

class ProcessMgr;

class ProcessQueuedInterrupt {
 public:
  static ProcessMgr* process_manager;
  // The installed manager's initial_code(); 0 with no manager.
  static int initial_code();
};
