// LiveCtlWorld is cvrctl's world (CtlRun.h): children started with fork and
// execv and waited for, the control requests through the framework's
// ControlCommand, the registered hosts of the configuration database,
// machine objects from the machine registry.
//
// The registered hosts: on a machine configured from the database, read
// there (its connection pool opened on the master file's CorvaDB at the
// first ask); on one configured from configuration servers, asked of the
// resource managers of the configuration read (QueryRegisteredHostsCmd,
// QueryRegisteredHostsOutboundTransaction.h), in list order, at most 60 s
// each: the first that answers gives them; -1 when none does.
//
// Children are run through the framework's run_and_wait (RunAndWait.h):
// the descriptors 0 to 2 of cvrctl and no other, no blocked signal,
// SIGPIPE and SIGCHLD at their default, a start that failed told apart
// from the child's own exit status, waits for the child's end.
//
// Ownership: the control object stays the caller's and must outlive the
// world. Not thread-safe.
#pragma once

#include "CtlRun.h"

class ControlCommand;

class LiveCtlWorld : public CtlWorld {
 public:
  explicit LiveCtlWorld(ControlCommand& control) : control_(control) {}

  int run(const std::vector<std::string>& argv) override;
  int send(CtlParms* parms, const std::string& host, bool* accepted) override;
  int registeredHosts(std::vector<std::string>& names) override;
  bool machineObject(const std::string& host) override;
  void pause() override;

 private:
  ControlCommand& control_;
};
