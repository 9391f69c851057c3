#include "CtlRun.h"

#include "CtlWords.h"
#include "api/common/CtlParms.h"
#include "api/common/HostNames.h"
#include "net/Machine.h"
#include "util/Debug.h"

namespace {

const char* const kCmd = "cvrctl";
// The configurator traces.
constexpr DebugFlags kConfiguratorTraces = 0x80000;

std::vector<std::string> configurator_words(const std::string& configurator, int type) {
  switch (type) {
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

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

bool CtlRun::isLocal(const std::string& host) const {
  return host == s_.local_host;
}

bool CtlRun::listed(const std::string& host) const {
  for (const std::string& m : s_.machine_list)
    if (Machine::nameCompare(m.c_str(), host.c_str()) == 0) return true;
  return false;
}

void CtlRun::sent(const std::string& host) const {
  if (!s_.silent)
    dprintfx(D_ALWAYS | D_CATALOG, 8, 3, "%1$s: Sent %2$s command to host %3$s\n", kCmd, s_.keyword.c_str(),
             host.c_str());
}

bool CtlRun::hostName(const std::string& host) const {
  if (valid_host_name(host.c_str())) return true;
  dprintfx(D_ALWAYS | D_CATALOG, 1, 33,
           "%1$s: 2512-040 Invalid input specified: \"%2$s\" is not valid for \"%3$s\".\n", kCmd,
           host.c_str(), "host name");
  return false;
}

int CtlRun::failed(const std::string& host) const {
  if (isLocal(host)) {
    dprintfx(D_ALWAYS | D_CATALOG, 8, 10, "%1$s: 2512-183 Error occurred sending %2$s command to %3$s\n",
             kCmd, s_.keyword.c_str(), host.c_str());
  } else {
    dprintfx(D_ALWAYS | D_CATALOG, 8, 6, "%s: Unable to reach host %s.\n", kCmd, host.c_str());
  }
  return 1;
}

int CtlRun::runLocal(const std::vector<std::string>& argv) {
  return world_.run(argv) != 0 ? failed(s_.local_host) : 0;
}

int CtlRun::doHost(CtlParms* parms, const std::string& host) {
  // A name that is no host name is never handed to another program.
  if (!hostName(host)) return 1;
  switch (parms->getType()) {
    case BOOT:
    case BOOTDRAINED:
      return startHost(parms, host);
    case VERSION:
      return programHost(host, "-E");
    case CKCONFIG:
      return programHost(host, "-c");
    case RMSHM:
      return rmshmHost(host);
    default:
      return sendHost(parms, host);
  }
}

int CtlRun::startHost(CtlParms* parms, const std::string& host) {
  int errors = 0;
  if (s_.machine_authenticate) {
    if (!world_.machineObject(host)) {
      dprintfx(D_ALWAYS | D_CATALOG, 8, 14, "%1$s: 2512-188 Error allocating machine object for %2$s.\n",
               kCmd, host.c_str());
      errors++;
    }
    if (errors || !listed(host)) {
      dprintfx(D_ALWAYS | D_CATALOG, 8, 5, "%s: Host name %s not in machine list.\n", kCmd, host.c_str());
      dprintfx(D_ALWAYS | D_CATALOG, 8, 6, "%s: Not starting Corvane on %s.\n", kCmd, host.c_str());
      return errors;
    }
  }
  if (Machine::nameCompare(host.c_str(), s_.local_host.c_str()) == 0) {
    if (!s_.silent)
      dprintfx(D_ALWAYS | D_CATALOG, 8, 2, "%1$s: Attempting to start Corvane on host %2$s\n", kCmd,
               host.c_str());
    std::vector<std::string> argv{s_.master};
    if (s_.silent) argv.push_back("-q");
    if (parms->getType() == BOOTDRAINED) argv.push_back("-d");
    if (world_.run(argv) != 0) {
      dprintfx(D_ALWAYS | D_CATALOG, 8, 6, "%s: Not starting Corvane on %s.\n", kCmd, host.c_str());
      return 1;
    }
    return 0;
  }
  // The remote run is a start of its own there, on its local host: the
  // target options stay here.
  std::vector<std::string> words{s_.bin_dir + "/cvrctl"};
  if (s_.silent) words.push_back("-q");
  words.insert(words.end(), s_.operands.begin(), s_.operands.end());
  int rc = world_.run(remote_command(s_.rsh, host, words, true));
  if (rc != 0) {
    dprintfx(D_ALWAYS | D_CATALOG, 8, 6, "%s: Not starting Corvane on %s.\n", kCmd, host.c_str());
    errors = 1;
  }
  world_.pause();
  return errors;
}

int CtlRun::programHost(const std::string& host, const char* option) {
  std::vector<std::string> argv;
  if (isLocal(host)) {
    argv = {s_.master, option};
  } else {
    argv = remote_command(s_.rsh, host, {"LANG=" + lang_value(s_.lang.c_str()), s_.master, option}, true);
  }
  return world_.run(argv) != 0 ? failed(host) : 0;
}

int CtlRun::rmshmHost(const std::string& host) {
  std::vector<std::string> words = configurator_words(s_.configurator, RMSHM);
  std::vector<std::string> argv = isLocal(host) ? words : remote_command(s_.rsh, host, words, false);
  return world_.run(argv) != 0 ? failed(host) : 0;
}

int CtlRun::sendHost(CtlParms* parms, const std::string& host) {
  bool accepted = false;
  int delivered = world_.send(parms, host, &accepted);
  int errors = 0;
  if (delivered && !accepted) {
    dprintfx(D_ALWAYS | D_CATALOG, 1, 19,
             "%1$s: 2512-025 Only the Corvane administrator is permitted to issue this command.\n", kCmd);
    errors = 1;
  } else if (delivered) {
    sent(host);
  } else {
    dprintfx(D_ALWAYS | D_CATALOG, 8, 10, "%1$s: 2512-183 Error occurred sending %2$s command to %3$s\n",
             kCmd, s_.keyword.c_str(), host.c_str());
    errors = 1;
  }
  if (parms->getType() == RECYCLE || parms->getType() == REREAD_CONFIG) world_.pause();
  return errors;
}

int CtlRun::execCommand(const std::string& rsh, const std::string& host,
                        const std::vector<std::string>& command) {
  if (!hostName(host)) return 1;
  if (isLocal(host)) {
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

int CtlRun::reconfigureRegisteredHosts(int cmdType, int doGlobal, const std::string& masterHost) {
  static const char kSignature[] = "int reconfigureRegisteredHosts(int, int, String)";
  std::vector<std::string> command = configurator_words(s_.configurator, cmdType);
  if (command.empty()) return 1;
  if (!doGlobal) return execCommand(s_.rsh, masterHost, command);
  std::vector<std::string> names;
  int n = world_.registeredHosts(names);
  if (n < 0) {
    dprintfx(D_ALWAYS, "%s: The registered hosts could not be read.\n", kCmd);
    return 1;
  }
  if (n == 0 || names.empty()) {
    dprintfx(kConfiguratorTraces, "%s No registered hosts were found in the database\n", kSignature);
    return 0;
  }
  dprintfx(kConfiguratorTraces, "%s Received %d registered hosts from the database\n", kSignature, n);
  int bad = 0;
  for (const std::string& h : names) bad |= execCommand(s_.rsh, h, command);
  return bad ? 1 : 0;
}
