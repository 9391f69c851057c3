/*
 * Runs the configurator on one host or on the registered hosts and tells how each run went.
 * reconfigureRegisteredHosts turns the control type into words once, picks the hosts and passes
 * them to execCommand, which checks the name, chooses a local or a remote run and reports through
 * sent or failed. Both answer 0 for success and 1 for failure. Processes are started and hosts are
 * looked up through world_.
 */
#include "api/common/ConfiguratorRound.h"

#include <utility>

#include "api/common/CtlParms.h"
#include "api/common/CtlWords.h"
#include "api/common/HostNames.h"
#include "util/Debug.h"

namespace {

// The configurator traces.
constexpr DebugFlags kConfiguratorTraces = 0x80000;

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

ConfiguratorRound::ConfiguratorRound(ConfiguratorWorld& world, ConfiguratorRoundSettings settings)
    : world_(world), s_(std::move(settings)) {}

// The empty vector is a refusal: reconfigureRegisteredHosts tests for it before it contacts a host
// or reads the registered ones, so a new control type needs its case here.
std::vector<std::string> ConfiguratorRound::configuratorWords(const std::string& configurator, int cmdType) {
  switch (cmdType) {
    case SHUTDOWN:
      return {configurator, "-u", "stop"};
    case RECYCLE:
      return {configurator, "-u", "recycle"};
    case REREAD_CONFIG:
      return {configurator, "-u", "reconfig"};
    case RMSHM:
      return {configurator, "-d"};
    default:
      return {};
  }
}

bool ConfiguratorRound::isLocal(const std::string& host) const {
  return host == s_.local_host;
}

void ConfiguratorRound::sent(const std::string& host) const {
  if (!s_.silent)
    dprintfx(D_ALWAYS | D_CATALOG, 8, 3, "%1$s: Sent %2$s command to host %3$s\n", s_.program.c_str(),
             s_.keyword.c_str(), host.c_str());
}

bool ConfiguratorRound::hostName(const std::string& host) const {
  if (valid_host_name(host.c_str())) return true;
  dprintfx(D_ALWAYS | D_CATALOG, 1, 33,
           "%1$s: 2512-040 Invalid input specified: \"%2$s\" is not valid for \"%3$s\".\n",
           s_.program.c_str(), host.c_str(), "host name");
  return false;
}

int ConfiguratorRound::failed(const std::string& host) const {
  if (isLocal(host)) {
    dprintfx(D_ALWAYS | D_CATALOG, 8, 10, "%1$s: 2512-183 Error occurred sending %2$s command to %3$s\n",
             s_.program.c_str(), s_.keyword.c_str(), host.c_str());
  } else {
    dprintfx(D_ALWAYS | D_CATALOG, 8, 6, "%s: Unable to reach host %s.\n", s_.program.c_str(), host.c_str());
  }
  return 1;
}

int ConfiguratorRound::execCommand(const std::string& rsh, const std::string& host,
                                   const std::vector<std::string>& command) {
  // Tested before the local comparison, so the local name must pass as well, and a refused name
  // reaches neither run nor remote_command.
  if (!hostName(host)) return 1;
  if (isLocal(host)) {
    // Any status but 0 is a failure: -1 for a program that did not start, its own exit status, or
    // 137 for one ended by signal 9.
    if (world_.run(command) != 0) return failed(host);
    sent(host);
    return 0;
  }
  std::vector<std::string> argv = remote_command(rsh, host, command, true);
  dprintfx(kConfiguratorTraces, "Sending %s(%s) command to node %s\n", s_.keyword.c_str(),
           joined(argv).c_str(), host.c_str());
  if (world_.run(argv) != 0) return failed(host);
  sent(host);
  return 0;
}

int ConfiguratorRound::reconfigureRegisteredHosts(int cmdType, int doGlobal, const std::string& masterHost) {
  static const char kSignature[] = "int reconfigureRegisteredHosts(int, int, String)";
  std::vector<std::string> command = configuratorWords(s_.configurator, cmdType);
  if (command.empty()) return 1;
  // masterHost matters only on this path; a global round ignores it.
  if (!doGlobal) return execCommand(s_.rsh, masterHost, command);
  std::vector<std::string> names;
  int n = world_.registeredHosts(names);
  if (n < 0) {
    dprintfx(D_ALWAYS, "%s: The registered hosts could not be read.\n", s_.program.c_str());
    return 1;
  }
  if (n == 0 || names.empty()) {
    dprintfx(kConfiguratorTraces, "%s No registered hosts were found in the database\n", kSignature);
    return 0;
  }
  dprintfx(kConfiguratorTraces, "%s Received %d registered hosts from the database\n", kSignature, n);
  int bad = 0;
  // The or keeps an earlier failure without ending the loop: if the second of three hosts fails,
  // bad goes 0, 1, 1, the third still gets its run and the answer is 1.
  for (const std::string& h : names) bad |= execCommand(s_.rsh, h, command);
  return bad ? 1 : 0;
}
