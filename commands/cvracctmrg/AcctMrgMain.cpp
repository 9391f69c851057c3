/*
 * Merges the history of several scheduling hosts into one file and reports on each host. Control
 * runs in one line through cvracctmrg_main: the options are read into an AcctMrgOptions, an
 * AcctMrgCommand is built, the caller's rights and the output directory are checked, and the host
 * list is made. The file name is then built once and one transaction is sent per host. That single
 * AcctMrgCommand carries the state between the steps: each transaction leaves its result in it,
 * and report turns the result into a message before the next one starts.
 */
#include "AcctMrgMain.h"

#include <cstring>
#include <memory>

#include "api/common/AcctMrgCommand.h"
#include "api/common/HostNames.h"
#include "api/common/CmdLineLists.h"
#include "api/common/CvGetOpt.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMachine.h"
#include "net/ListenInfo.h"
#include "net/Machine.h"
#include "sdo/ProtocolVersion.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Printer.h"
#include "util/ReleaseInfo.h"

namespace {

const char* const kName = "cvracctmrg";
// The letter before the colon (d) is read with value(), the one before the caret (h) with list();
// the other letters are plain flags. The switch in readAcctMrgOptions has to agree with this
// string.
const char* const kOptions = "H?vRh^d:";

// Serves both -? and a bad command line; the caller decides the exit status, 0 for the first and 1
// for the second.
void short_usage() {
  dprintfx(D_ALWAYS | D_CATALOG, 3, 1,
           "%1$s: Usage: cvracctmrg [-?] [-H] [-v] [-R] [-h <hostlist>] [-d <directory>] \n", kName);
}

void long_usage() {
  dprintfx(D_ALWAYS | D_CATALOG, 3, 8,
           "%1$s: Usage: cvracctmrg [-?] [-H] [-v] [-R] [-h <hostlist>] [-d <directory>]\n\nOptions:\n\n -?  "
           "Provides a short usage message.\n\n -H  Provides extended help information.\n\n -v  Outputs the name "
           "of the command, release number, service level,\n     service level date, and operating system used "
           "to build the command.\n\n -R  Collect reservation history rather than job history.\n\n -h  "
           "<hostlist>\n\n     Specifies a blank delimited list of machines from which to collect data.\n     The "
           "default is all machines in the Corvane cluster.\n\n -d  <directory>\n\n     Specifies the directory "
           "to hold the new global history file. If not\n     specified, the directory specified in the "
           "GLOBAL_HISTORY keyword in the\n     configuration file is used.\n\ncvracctmrg merges individual "
           "machine history files together into a single\nhistory file named globalhist.YYYYMMDDHHmm or, if -R "
           "is used,\nreservation_globalhist.YYYYMMDDHHmm. By default, it collects data from\nall the machines "
           "identified in the administration file. To override the\ndefault, specify a machine or a list of "
           "machines using the -h flag.\n\n",
           kName);
}

void version_line() {
  dprintfx(D_ALWAYS | D_CATALOG, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", kName, release_info::kRelease,
           release_info::kBuildId, release_info::kBuildDate, release_info::kBuildOs, CV_PROTOCOL_VERSION);
}

// The machines of the configuration that run a scheduling daemon, in name
// order.
std::vector<std::string> schedd_hosts() {
  std::vector<std::string> out;
  // Every machine of the snapshot is released under the label it was taken with, including those
  // passed over. The name is copied into a std::string first, so the list does not depend on the
  // machine after its release.
  for (Machine* m : Machine::snapshot("cvracctmrg")) {
    // An entry that is not a CvMachine gives a null pointer here and is skipped, as is the entry
    // named "default", which is not a host to contact.
    auto* stanza = dynamic_cast<CvMachine*>(m);
    if (stanza && stanza->get_schedd_runs_here() && strcmp(m->name(), "default") != 0) out.push_back(m->name());
    m->rel_ref("cvracctmrg");
  }
  return out;
}

// The printers of the run: a null printer that takes the configuration's
// messages while it is read, and standard output.
struct Printers {
  Printer* null_printer = nullptr;
  Printer* out = nullptr;
  Printers() {
    null_printer = new Printer(new PrinterToFile("/dev/null", "a"), 1);
    out = new CvPrinter(new PrinterToStdout, 1);
    for (Printer* p : {null_printer, out}) {
      p->catalog("corva.cat", kName, 0);
      // One reference per printer belongs to this struct, so both can be made the default in turn
      // during the run; the destructor gives them back.
      p->get_ref();
    }
    Printer::setDefPrinter(out);
  }
  ~Printers() {
    // The default is cleared before the references go, so that it does not name a printer that has
    // been released.
    Printer::setDefPrinter(nullptr);
    null_printer->rel_ref();
    out->rel_ref();
  }
};

// Prints the outcome of one host; true when its history is merged (or it
// had none to merge).
bool report(const AcctMrgCommand& merge, const std::string& host, const std::string& sec_admin_group) {
  const char* h = host.c_str();
  // The code is that of the latest sendTransaction. The same object serves all hosts, so report
  // has to run before the next transaction is sent.
  switch (merge.transactionReturnCode) {
    case 1:
      dprintfx(D_ALWAYS | D_CATALOG, 3, 9, "%1$s: History transferred successfully from %2$s (%3$ld bytes)\n",
               kName, h, static_cast<long>(merge.bytesXfer));
      return true;
    case -1:
      dprintfx(D_ALWAYS | D_CATALOG, 1, 13,
               "%1$s: 2512-017 Command transmission to Corva_schedd on host %2$s failed.\n", kName, h);
      return false;
    case -2:
      dprintfx(D_ALWAYS | D_CATALOG, 3, 5,
               "%1$s: 2512-150 Not enough available filesystem space for %2$s. Transfer from %3$s aborted.\n",
               kName, merge.historyFile.c_str(), h);
      return false;
    // An empty history counts as merged, since there is nothing to add; a missing one (-4) counts
    // as a failure and makes the exit status 1.
    case -3:
      dprintfx(D_ALWAYS | D_CATALOG, 3, 3, "%1$s: History file has a length of 0 on host %2$s.\n", kName, h);
      return true;
    case -4:
      dprintfx(D_ALWAYS | D_CATALOG, 3, 2, "%1$s: No history file is available on host %2$s.\n", kName, h);
      return false;
    case -5:
      dprintfx(D_ALWAYS | D_CATALOG, 3, 6, "%1$s: Error receiving history file from %2$s.\n", kName, h);
      return false;
    // Two lines are printed: the transfer error and then its reason. The group name is blank
    // unless cvracctmrg_main found XCSEC in the cluster record.
    case -6:
      dprintfx(D_ALWAYS | D_CATALOG, 3, 6, "%1$s: Error receiving history file from %2$s.\n", kName, h);
      dprintfx(D_ALWAYS | D_CATALOG, 8, 35,
               "%1$s: 2512-193 %2$s is enabled for this Corvane cluster. Only members of the %3$s group %4$s "
               "are permitted to issue this command.\n",
               kName, "XCSEC", "XCSEC", sec_admin_group.c_str());
      return false;
    default:
      dprintfx(D_ALWAYS | D_CATALOG, 1, 16, "%1$s: 2512-021 Cannot connect to Corva_schedd on host %2$s.\n",
               kName, h);
      return false;
  }
}

}  // namespace

AcctMrgAction readAcctMrgOptions(int argc, char** argv, AcctMrgOptions& out) {
  // The whole command line is scanned before the parser sees it, so "-x -?" gives the short usage
  // although -x is unknown. The comparison covers two characters, so "-?abc" matches too.
  for (int i = 1; i < argc && argv[i]; ++i)
    if (strncmp(argv[i], "-?", 2) == 0) return AcctMrgAction::ShortUsage;
  CvGetOpt parser(argc, argv, kOptions);
  char opt = 0;
  // -H and -v return as soon as they are met, so what follows them is not examined: "-v -x"
  // answers Version, but "-x -v" answers BadUsage.
  while (parser.next(&opt) != -1) {
    switch (opt) {
      case 'H':
        return AcctMrgAction::LongUsage;
      case 'v':
        return AcctMrgAction::Version;
      case 'R':
        out.reservation = true;
        break;
      case 'h': {
        // The words are copied into out.hosts, so the list can be freed before the result is
        // tested, on the good and the bad path alike. A second -h adds to the hosts of the first.
        char** list = parser.list();
        bool ok = list && list[0];
        for (char** p = list; ok && *p; ++p) {
          if (!**p) ok = false;
          else out.hosts.push_back(*p);
        }
        parser.freelist(&list);
        if (!ok) return AcctMrgAction::BadUsage;
        out.all_machines = false;
        break;
      }
      case 'd': {
        const char* v = parser.value();
        if (!v) return AcctMrgAction::BadUsage;
        out.directory_given = true;
        out.directory = v;
        break;
      }
      default:
        // '@' (a word left after the options), a letter not in the list.
        return AcctMrgAction::BadUsage;
    }
  }
  return AcctMrgAction::Run;
}

// The character check and the options come before anything that needs the configuration, so the
// help and the version work on a machine without one.
int cvracctmrg_main(int argc, char** argv) {
  set_dprintf_command(kName);
  Printers printers;

  if (NLS_CommandLineCheck(argc, argv, const_cast<char*>(kName)) != 0) {
    dprintfx(D_ALWAYS | D_CATALOG, 16, 90,
             "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
             "Exiting.\n",
             kName);
    return 1;
  }
  AcctMrgOptions o;
  switch (readAcctMrgOptions(argc, argv, o)) {
    case AcctMrgAction::ShortUsage:
      short_usage();
      return 0;
    case AcctMrgAction::LongUsage:
      long_usage();
      return 0;
    case AcctMrgAction::Version:
      version_line();
      return 0;
    case AcctMrgAction::BadUsage:
      short_usage();
      return 1;
    case AcctMrgAction::Run:
      break;
  }

  // The null printer is the default only while the constructor runs. Both ways out set standard
  // output again, and the catch block does so before explain, whose text would otherwise go to
  // /dev/null.
  Printer::setDefPrinter(printers.null_printer);
  AcctMrgCommand* made = nullptr;
  try {
    made = new AcctMrgCommand(string(kName), o.reservation);
  } catch (CvError* e) {
    Printer::setDefPrinter(printers.out);
    CvError::explain(e, D_ALWAYS);
    delete e;
    return 1;
  }
  Printer::setDefPrinter(printers.out);
  // From here on each return frees the command. It is destroyed before printers, which was
  // declared earlier, so the printers outlive it.
  std::unique_ptr<AcctMrgCommand> merge(made);

  std::string sec_admin_group;
  CvCluster* cluster = CvConfig::this_cluster;
  // The security service is not a keyword of this build's configuration:
  // only a cluster record that names it has the check.
  if (cluster && cluster->get_int(CV_VarSecurityMechanism) == SEC_XCSEC) {
    // Kept beyond this check because the messages for a refused caller, here and in report, name
    // the group.
    sec_admin_group = cluster->get_string(CV_VarSecAdminGroup).c_str();
    if (sec_admin_group.empty()) {
      dprintfx(D_ALWAYS | D_CATALOG, 8, 34,
               "%1$s: 2512-191 %2$s is enabled for this Corvane cluster. The %3$s keyword of the configuration "
               "file must be assigned a value.\n",
               kName, "XCSEC", "SEC_ADMIN_GROUP");
      return 1;
    }
  }
  // The four negative codes listed end the run with status 1; any other value lets it go on.
  switch (merge->verifyConfig()) {
    case -1:
      dprintfx(D_ALWAYS | D_CATALOG, 1, 17, "%1$s: 2512-023 Could not obtain configuration data.\n", kName);
      return 1;
    case -2:
      dprintfx(D_ALWAYS | D_CATALOG, 1, 8,
               "%1$s: 2512-007 CORVA_ADMIN not specified in configuration file!\nNo administrator commands are "
               "permitted.\n",
               kName);
      return 1;
    case -3:
      dprintfx(D_ALWAYS | D_CATALOG, 1, 19,
               "%1$s: 2512-025 Only the Corvane administrator is permitted to issue this command.\n", kName);
      return 1;
    case -4:
      dprintfx(D_ALWAYS | D_CATALOG, 8, 35,
               "%1$s: 2512-193 %2$s is enabled for this Corvane cluster. Only members of the %3$s group %4$s "
               "are permitted to issue this command.\n",
               kName, "DCE", "DCE", sec_admin_group.c_str());
      return 1;
    default:
      break;
  }
  // A directory given with -d replaces the one the command already holds. The test for an empty
  // directory comes after this, so a missing GLOBAL_HISTORY matters only without -d.
  if (o.directory_given) merge->setDirectory(string(o.directory.c_str()));
  if (merge->directory.empty()) {
    dprintfx(D_ALWAYS | D_CATALOG, 3, 7,
             "%1$s: 2512-152 GLOBAL_HISTORY is not specified in config file\nand user did not specify output "
             "directory.\n",
             kName);
    return 1;
  }
  std::vector<std::string> hosts;
  if (o.all_machines) {
    hosts = schedd_hosts();
    // Without this test an empty list would skip the loop below, leave all_merged true and end
    // with status 0 though nothing was collected.
    if (hosts.empty()) {
      dprintfx(D_ALWAYS | D_CATALOG, 1, 18, "%1$s: 2512-024 Error occurred getting cluster hostnames.\n", kName);
      return 1;
    }
  } else {
    // Names typed by the user are completed in place to full host names; those from the
    // configuration are used as they stand. Repeats are kept, so "-h a a" contacts a twice.
    for (const std::string& h : o.hosts) {
      string full(h.c_str());
      formFullHostname(full);
      hosts.push_back(full.c_str());
    }
  }
  // Called once, before the loop, so that all hosts share one file name. The name carries the time
  // to the minute, so building it per host could split the merge over two files.
  merge->buildFileName();
  bool all_merged = true;
  // A failed host does not stop the loop: if the second of three cannot be reached, the third is
  // still asked, and the exit status is 1.
  for (const std::string& h : hosts) {
    merge->sendTransaction(CV_SCHEDD, string(h.c_str()));
    if (!report(*merge, h, sec_admin_group)) all_merged = false;
  }
  return all_merged ? 0 : 1;
}
