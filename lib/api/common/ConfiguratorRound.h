// ConfiguratorRound runs the configurator on the hosts of a cluster that is
// configured from a database or configuration servers, as the control
// command (cvrctl) does for stop, recycle, reconfig and rmshm there, and as
// the configuration call (cvr_config) does after a change to the database.
//
// reconfigureRegisteredHosts(type, global, host): the configurator with
// "-u stop", "-u recycle", "-u reconfig" or "-d" (SHUTDOWN, RECYCLE,
// REREAD_CONFIG, RMSHM; any other type answers 1 and runs nothing) on every
// registered host in their order, without pauses (global), or on host
// alone, each through execCommand. Answers 0 when every run went through,
// else 1; registered hosts that cannot be read are told and answer 1, none
// registered is no failure.
// execCommand(rsh, host, command): command here when host is the local host
// name (exact text), else through the remote shell as
// <rsh> <host> -n <shell words of command>. A name that is no host name
// (HostNames.h) is never handed on: told with 2512-040, answers 1. A run
// here that fails is told with 2512-183 (keyword, host), one through the
// remote shell with "Unable to reach host"; a run that went through prints
// "Sent <keyword> command to host" unless silent. 0 on success, else 1.
// Every message names the settings' program as its %1$s.
//
// Ownership: the round keeps a reference to its world, which must outlive
// it. Not thread-safe: for short-lived single-threaded commands.
#pragma once

#include <string>
#include <vector>

// What a round needs of the world around it; the programs give the real
// one, tests their own.
class ConfiguratorWorld {
 public:
  virtual ~ConfiguratorWorld() = default;
  // Runs argv[0] with argv (no shell) and waits for it: -1 when it could
  // not be started, else its exit status (128 + the signal when one ended
  // it). RunAndWait.h gives the real one.
  virtual int run(const std::vector<std::string>& argv) = 0;
  // The hosts registered in the configuration database: their number (0
  // when none, -1 when they cannot be read) and names.
  virtual int registeredHosts(std::vector<std::string>& names) = 0;
};

struct ConfiguratorRoundSettings {
  std::string program;  // the %1$s of the messages
  std::string keyword;  // what the "Sent" and 2512-183 messages name
  bool silent = false;
  std::string rsh = "/usr/bin/rsh";
  std::string local_host;
  std::string configurator;  // the configurator program
};

class ConfiguratorRound {
 public:
  ConfiguratorRound(ConfiguratorWorld& world, ConfiguratorRoundSettings settings);

  int reconfigureRegisteredHosts(int cmdType, int doGlobal, const std::string& masterHost);
  int execCommand(const std::string& rsh, const std::string& host, const std::vector<std::string>& command);

  // The configurator's words for a control type; empty for a type that has
  // none.
  static std::vector<std::string> configuratorWords(const std::string& configurator, int cmdType);

  // The round's messages, for the callers' other runs on the same hosts.
  bool isLocal(const std::string& host) const;
  // Whether host may be handed on; a name that may not is told.
  bool hostName(const std::string& host) const;
  // Tells that a run on host failed; answers 1.
  int failed(const std::string& host) const;
  void sent(const std::string& host) const;

 private:
  ConfiguratorWorld& world_;
  ConfiguratorRoundSettings s_;
};
