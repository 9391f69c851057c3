#include "CtlRun.h"

#include <utility>

#include "api/common/CtlParms.h"
#include "api/common/CtlWords.h"
#include "net/Machine.h"
#include "util/Debug.h"

namespace {

const char* const kCmd = "cvrctl";

ConfiguratorRoundSettings round_settings(const CtlSettings& s) {
  ConfiguratorRoundSettings r;
  r.program = kCmd;
  r.keyword = s.keyword;
  r.silent = s.silent;
  r.rsh = s.rsh;
  r.local_host = s.local_host;
  r.configurator = s.configurator;
  return r;
}

}  // namespace

CtlRun::CtlRun(CtlWorld& world, CtlSettings settings)
    : world_(world), s_(std::move(settings)), round_(world_, round_settings(s_)) {}

bool CtlRun::listed(const std::string& host) const {
  for (const std::string& m : s_.machine_list)
    if (Machine::nameCompare(m.c_str(), host.c_str()) == 0) return true;
  return false;
}

int CtlRun::runLocal(const std::vector<std::string>& argv) {
  return world_.run(argv) != 0 ? round_.failed(s_.local_host) : 0;
}

int CtlRun::doHost(CtlParms* parms, const std::string& host) {
  // A name that is no host name is never handed to another program.
  if (!round_.hostName(host)) return 1;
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
  if (round_.isLocal(host)) {
    argv = {s_.master, option};
  } else {
    argv = remote_command(s_.rsh, host, {"LANG=" + lang_value(s_.lang.c_str()), s_.master, option}, true);
  }
  return world_.run(argv) != 0 ? round_.failed(host) : 0;
}

int CtlRun::rmshmHost(const std::string& host) {
  std::vector<std::string> words = ConfiguratorRound::configuratorWords(s_.configurator, RMSHM);
  std::vector<std::string> argv = round_.isLocal(host) ? words : remote_command(s_.rsh, host, words, false);
  return world_.run(argv) != 0 ? round_.failed(host) : 0;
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
    round_.sent(host);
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
  return round_.execCommand(rsh, host, command);
}

int CtlRun::reconfigureRegisteredHosts(int cmdType, int doGlobal, const std::string& masterHost) {
  return round_.reconfigureRegisteredHosts(cmdType, doGlobal, masterHost);
}
