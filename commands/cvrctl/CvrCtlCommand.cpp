#include "CvrCtlCommand.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CtlRun.h"
#include "LiveCtlWorld.h"
#include "api/common/ApiProcess.h"
#include "api/common/CmdLineLists.h"
#include "api/common/ControlCommand.h"
#include "api/common/CtlParms.h"
#include "api/common/CtlWords.h"
#include "api/common/HostNames.h"
#include "api/query/ClusterMachineNames.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMasterConfig.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/ProtocolVersion.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Printer.h"
#include "util/Ref.h"
#include "util/ReleaseInfo.h"

namespace {

char cmdName[] = "cvrctl";

Printer* out_printer = nullptr;
Printer* err_printer = nullptr;

void make_printers() {
  out_printer = new CvPrinter(new PrinterToStdout, 1);
  err_printer = new CvPrinter(new PrinterToStderr, 1);
  for (Printer* p : {out_printer, err_printer}) {
    p->catalog("corva.cat", cmdName, 0);
    p->get_ref();
  }
  Printer::setDefPrinter(out_printer);
}

void drop_printers() {
  Printer::setDefPrinter(nullptr);
  for (Printer** p : {&out_printer, &err_printer}) {
    if (*p) (*p)->rel_ref();
    *p = nullptr;
  }
}

void short_usage() {
  dprintfx(D_ALWAYS, "%s: Usage: cvrctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\n", cmdName);
}

void long_usage(bool silent) {
  if (silent) return;
  short_usage();
  static const char* const kOptions[][2] = {{"-H", "display usage"},
                                            {"-v", "display command version"},
                                            {"-q", "display error messages only"},
                                            {"-g", "send command to all machines in the cluster"},
                                            {"-h", "send command to <hostname>"}};
  for (const auto& o : kOptions) dprintfx(D_ALWAYS, "\t%s means \"%s\"\n", o[0], o[1]);
  dprintfx(D_ALWAYS, "\tWhere <keyword> is one of\n");
  static const char* const kKeywords[] = {"version",
                                          "start",
                                          "stop",
                                          "recycle",
                                          "reconfig",
                                          "dumplogs [buffer | locks]",
                                          "drain [jobmgr]",
                                          "resume [jobmgr]",
                                          "capture <eventname>",
                                          "ckconfig",
                                          "rmshm"};
  for (const char* k : kKeywords) dprintfx(D_ALWAYS, "\t\t\"%s\"\n", k);
}

void incompatible(const char* a, const char* b) {
  dprintfx(D_ALWAYS | D_CATALOG, 1, 32,
           "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
           cmdName, a, b);
}

void invalid_input(const char* what, const char* for_what) {
  dprintfx(D_ALWAYS | D_CATALOG, 1, 33,
           "%1$s: 2512-040 Invalid input specified: \"%2$s\" is not valid for \"%3$s\".\n", cmdName, what,
           for_what);
}

void ignore_signal(int) {}

struct Options {
  bool silent = false;
  bool global = false;
  bool has_host = false;
  std::string host;
  std::vector<std::string> operands;
};

// The options and operands: -1 to go on, else the exit status after what
// had to be printed.
int read_options(int argc, char** argv, Options& o) {
  opterr = 0;
  optind = 1;
  int c;
  // '+': the options end at the first operand.
  // The parser names the letter of an unknown option, or of -h without
  // its value, in optopt; after a real -? it is left 0 (or '?').
  for (optopt = 0; (c = getopt(argc, argv, "+h:avgqs?H")) != -1; optopt = 0) {
    switch (c) {
      case '?':
        short_usage();
        return optopt == 0 || optopt == '?' ? 0 : 1;
      case 'H':
        long_usage(false);
        return 0;
      case 'v':
        dprintfx(D_ALWAYS | D_CATALOG, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", cmdName,
                 release_info::kRelease, release_info::kBuildId, release_info::kBuildDate,
                 release_info::kBuildOs, CV_PROTOCOL_VERSION);
        return 0;
      case 'q':
        o.silent = true;
        break;
      case 'g':
        if (o.has_host) {
          incompatible("-g", "-h");
          short_usage();
          return 1;
        }
        o.global = true;
        break;
      case 'h':
        if (o.global) {
          incompatible("-h", "-g");
          short_usage();
          return 1;
        }
        o.has_host = true;
        o.host = optarg ? optarg : "";
        break;
      case 'a':
      case 's':
      default:
        long_usage(o.silent);
        return 1;
    }
  }
  for (int i = optind; i < argc; ++i) o.operands.push_back(argv[i]);
  bool bad = o.operands.empty();
  for (const std::string& w : o.operands) bad = bad || w.empty() || w[0] == '-';
  if (bad) {
    long_usage(o.silent);
    return 1;
  }
  return -1;
}

// Everything the run made, dropped before the exit.
struct Run {
  Ref<CtlParms> parms{new CtlParms(CMD_FROM_USER), "cvrctl"};
  ControlCommand* control = nullptr;
  int finish(int status) {
    parms.reset("cvrctl");
    delete control;
    control = nullptr;
    drop_printers();
    return status;
  }
};

int run_command(int argc, char** argv, Run& run) {
  if (NLS_CommandLineCheck(argc, argv, cmdName) != 0) {
    dprintfx(
        D_ALWAYS | D_CATALOG, 16, 90,
        "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
        "Exiting.\n",
        cmdName);
    return 1;
  }
  Options o;
  int rc = read_options(argc, argv, o);
  if (rc >= 0) return rc;
  const std::string& keyword = o.operands[0];
  std::vector<char*> words{cmdName};
  for (std::string& w : o.operands) words.push_back(const_cast<char*>(w.c_str()));
  words.push_back(nullptr);
  CtlParms* parms = run.parms.get();
  switch (parms->setResmgrCtlParms(static_cast<int>(words.size()) - 1, words.data(), 1)) {
    case 0:
      break;
    case -2:
      dprintfx(D_ALWAYS | D_CATALOG, 8, 12,
               "%1$s: 2512-185 No event name specified for capture. Command was not sent.\n", cmdName);
      long_usage(o.silent);
      return 1;
    case -3:
      invalid_input(o.operands.size() > 1 ? o.operands[1].c_str() : "", "dumplogs");
      long_usage(o.silent);
      return 1;
    default:
      dprintfx(D_ALWAYS | D_CATALOG, 8, 9, "%1$s: 2512-182 The keyword %2$s is not valid.\n", cmdName,
               keyword.c_str());
      long_usage(o.silent);
      return 1;
  }
  if (o.has_host && !valid_host_name(o.host.c_str())) {
    invalid_input(o.host.c_str(), "-h");
    return 1;
  }
  CtlType type = parms->getType();

  Printer::setDefPrinter(err_printer);
  try {
    run.control = new ControlCommand(string(cmdName));
  } catch (CvError* e) {
    Printer::setDefPrinter(out_printer);
    CvError::explain(e, 1);
    delete e;
    return 1;
  }
  Printer::setDefPrinter(out_printer);
  ControlCommand& control = *run.control;

  switch (control.verifyConfig()) {
    case 0:
      break;
    case -3:
      if (keyword == "start") break;
      dprintfx(D_ALWAYS | D_CATALOG, 1, 19,
               "%1$s: 2512-025 Only the Corvane administrator is permitted to issue this command.\n",
               cmdName);
      return 1;
    case -2:
      dprintfx(
          D_ALWAYS | D_CATALOG, 1, 8,
          "%1$s: 2512-007 CORVA_ADMIN not specified in configuration file!\nNo administrator commands are "
          "permitted.\n",
          cmdName);
      return 1;
    case -1:
      dprintfx(D_ALWAYS | D_CATALOG, 1, 17, "%1$s: 2512-023 Could not obtain configuration data.\n", cmdName);
      return 1;
    case -8:
      dprintfx(D_ALWAYS | D_CATALOG, 1, 27, "%1$s: 2512-034 File %2$s not found.\n", cmdName,
               control.theApiProcess->corva_cfg.c_str());
      return 1;
    default:
      return 1;
  }
  CvCluster* cluster = CvConfig::this_cluster;
  const CvMasterConfig& master = control.theApiProcess->masterConfig();
  LiveCtlWorld world(control);
  CtlSettings s;
  s.keyword = keyword;
  s.silent = o.silent;
  s.local_host = local_host_name().c_str();
  s.master = control.masterExecutable.c_str();
  s.configurator = control.configuratorExecutable.c_str();
  s.bin_dir = cluster->get_string(CV_VarCvClusterBin).c_str();
  s.lang = lang_value(getenv("LANG"));
  s.operands = o.operands;
  s.machine_authenticate = cluster->get_machine_authenticate() != 0;
  const Vector<string>& machines = cluster->get_strings(CV_VarMachineList);
  for (int i = 0; i < machines.size(); ++i)
    s.machine_list.push_back(const_cast<Vector<string>&>(machines)[i].c_str());

  // RMSHM on this host alone is the configurator's removal here.
  if (type == RMSHM && !o.global && !o.has_host) return CtlRun(world, s).runLocal({s.configurator, "-d"});

  std::string target = s.local_host;
  std::vector<string> ptp;
  if (o.has_host) {
    string full(o.host.c_str());
    formFullHostname(full);
    set_ptp_hostlist(ptp, &full, 1);
    target = full.c_str();
  }
  if (o.global && type == CKCONFIG) {
    invalid_input("ckconfig", "-g");
    o.global = false;
  }
  if (type == REREAD_CONFIG && s.machine_authenticate) {
    bool listed = false;
    for (const std::string& m : s.machine_list)
      listed = listed || Machine::nameCompare(m.c_str(), s.local_host.c_str()) == 0;
    if (!listed) {
      Machine* self = Machine::get_machine(s.local_host.c_str());
      if (auto* c = dynamic_cast<CvConfig*>(self)) c->set_config_count(0);
      if (self) self->rel_ref("cvrctl");
    }
  }
  const string& rsh = cluster->get_string(CV_VarRshCommand);
  if (!rsh.empty() && rsh != "default") {
    struct stat st;
    if (stat(rsh.c_str(), &st) != 0) {
      dprintfx(D_ALWAYS | D_CATALOG, 27, 182,
               "%1$s: 2512-629 The configuration keyword %2$s is set to \"%3$s\".  However, \"%4$s\" is not "
               "found on "
               "the system.  Please verify that the full path name of the executable is specified.\n",
               cmdName, "CV_RSH_COMMAND", rsh.c_str(), rsh.c_str());
      return 1;
    }
    s.rsh = rsh.c_str();
  }
  CtlRun ctl(world, s);
  if ((type == SHUTDOWN || type == RECYCLE || type == REREAD_CONFIG || type == RMSHM) &&
      (master.source_is_db() || master.source_is_server()))
    return ctl.reconfigureRegisteredHosts(type, o.global, target);

  std::vector<std::string> hosts;
  if (o.global) {
    std::vector<string> names;
    if (getClusterMachineNamesFromResd(names) < 0) {
      dprintfx(D_ALWAYS, "%s: The names of the cluster's machines could not be obtained.\n", cmdName);
      return 1;
    }
    for (const string& n : names) hosts.push_back(n.c_str());
  } else {
    hosts.push_back(target);
  }
  if (type != BOOT && type != BOOTDRAINED && type != VERSION) {
    struct sigaction sa {};
    sa.sa_handler = ignore_signal;
    sigfillset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
  }
  if (hosts.empty()) return 0;
  int errors = 0;
  for (const std::string& h : hosts) errors += ctl.doHost(parms, h);
  return errors ? 1 : 0;
}

}  // namespace

int cvrctl_main(int argc, char** argv) {
  make_printers();
  Run run;
  int status = run_command(argc, argv, run);
  return run.finish(status);
}
