// CtlRun is the per-host part of one cvrctl run: what the keyword's
// control type does on each target host, and the configurator rounds of a
// machine configured from a database or configuration servers.
//
// Per host (CtlRun::doHost), by control type:
//   BOOT, BOOTDRAINED  the local host (Machine::nameCompare) starts the
//                      master: <master> [-q] [-d]; any other host runs
//                      <bindir>/cvrctl [-q] <operands> through the remote
//                      shell (<rsh> <host> -n <words>), then a 0.1 s pause.
//                      With machine authentication a host off the
//                      cluster's machine list is passed over.
//   VERSION, CKCONFIG  <master> -E / -c here, or through the remote shell
//                      <rsh> <host> -n LANG=<lang> <master> -E / -c.
//   RMSHM              <configurator> -d here, or <rsh> <host>
//                      <configurator> -d.
//   the others         the control request to the host's master; a 0.1 s
//                      pause after each host of RECYCLE and REREAD_CONFIG.
// Every program is started with an argument vector, never a local shell;
// the remote words are shell words (CtlWords.h), since the far side hands
// them to its shell. A child that cannot be started or that exits nonzero
// counts one error, as do a refused or undelivered request and a host that
// has no machine object. Every error is told: a name that is no host name
// (HostNames.h) is never handed on and gets 2512-040 with "host name"; a
// failed run here gets 2512-183 with the keyword and the host, one through
// the remote shell "Unable to reach host" (a start, "Not starting").
//
// reconfigureRegisteredHosts and execCommand are the framework's
// configurator round (api/common/ConfiguratorRound.h) under cvrctl's name:
// the configurator with "-u stop", "-u recycle", "-u reconfig" or "-d" on
// every registered host (global) or on host, here when the host is the
// local host name, else through the remote shell.
//
// Ownership: the run keeps a reference to its world, which must outlive
// it. Not thread-safe: cvrctl is single-threaded.
#pragma once

#include <string>
#include <vector>

#include "api/common/ConfiguratorRound.h"

class CtlParms;

// What the run needs of the world around it: the configurator round's
// (run, registeredHosts) and the control requests; the program gives the
// real one (LiveCtlWorld.h), tests their own.
class CtlWorld : public ConfiguratorWorld {
 public:
  // Sends the control request to host's master: nonzero when the master
  // answered, *accepted then telling whether it took the request.
  virtual int send(CtlParms* parms, const std::string& host, bool* accepted) = 0;
  // Whether a machine object can be had for host.
  virtual bool machineObject(const std::string& host) = 0;
  // The pause between hosts of a start, a recycle or a reconfiguration.
  virtual void pause() = 0;
};

struct CtlSettings {
  std::string keyword;  // the first operand as typed
  bool silent = false;
  std::string rsh = "/usr/bin/rsh";
  std::string local_host;
  std::string master;        // the master program
  std::string configurator;  // the configurator program
  std::string bin_dir;       // where cvrctl is installed on every host
  std::string lang = "C";    // passed on to remote version and check runs
  // The operands of this run (keyword first), passed on to a remote start.
  std::vector<std::string> operands;
  bool machine_authenticate = false;
  std::vector<std::string> machine_list;
};

class CtlRun {
 public:
  CtlRun(CtlWorld& world, CtlSettings settings);

  // Carries out parms' type on host; answers the errors it counted (0, 1).
  int doHost(CtlParms* parms, const std::string& host);
  int reconfigureRegisteredHosts(int cmdType, int doGlobal, const std::string& masterHost);
  // Runs command on host (here when host is the local host name); prints
  // "Sent" on success unless silent, "Unable to reach host" when a remote
  // run failed. 0 on success, else 1.
  int execCommand(const std::string& rsh, const std::string& host, const std::vector<std::string>& command);
  // Runs argv here; a failed run is told (2512-183). 0 on success, else 1.
  int runLocal(const std::vector<std::string>& argv);

  const CtlSettings& settings() const { return s_; }

 private:
  int startHost(CtlParms* parms, const std::string& host);
  int programHost(const std::string& host, const char* option);
  int rmshmHost(const std::string& host);
  int sendHost(CtlParms* parms, const std::string& host);
  bool listed(const std::string& host) const;

  CtlWorld& world_;
  CtlSettings s_;
  ConfiguratorRound round_;
};
