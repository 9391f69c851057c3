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
// A child gets the descriptors 0 to 2 of cvrctl and no other (every one
// above 2 is closed), no blocked signal, and SIGPIPE and SIGCHLD at their
// default even when cvrctl was started with them ignored; that it could
// not be started at all (fork or exec failed) is told apart from its own
// exit status through a close-on-exec pipe. Waits are for the child's end
// (the programs cvrctl starts end by themselves: a master detaches, the
// remote shell returns once the far side has).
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
