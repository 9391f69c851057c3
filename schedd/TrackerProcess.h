// TrackerProcess is a program the scheduling daemon runs as a job's owner:
// the step's tracker program, and the commands that prepare a step's
// checkpoint files. Its child takes the owner's identity as CorvaProcess's
// does (groups, then gid, then uid, each checked, looked up in the parent
// from the account database by the owner's name) but reports a failure on
// its standard error and ends with status 255 instead of aborting, and it
// reports a failed exec there too.
//
// Ownership and threads: as Process; the child-side operations touch no
// state of the daemon.
#pragma once

#include "CorvaProcess.h"

class TrackerProcess : public CorvaProcess {
 public:
  // user: the job owner's user name.
  explicit TrackerProcess(const string& user);
  ~TrackerProcess() override;

  // In the child: root again if needed, then the owner's identity; on
  // failure "Error: cannot set user to <user>. errno = N" on standard error
  // and exit status 255.
  void initialize() override;
  // In the child, after a failed exec: "Error: exec of monitor process
  // failed. errno = N (text)" on standard error.
  void exec_failure() override;

  const string& user() const { return account(); }
};
