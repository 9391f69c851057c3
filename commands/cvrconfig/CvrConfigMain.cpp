/*
 * Turns a cvrconfig command line into one cvr_config() call and an exit status. run() reads the
 * options, loads the ODBC library and then splits: mode 0 lets ConfigInit prepare the master file,
 * while the other modes need a readable master file that names a database, and those that change
 * data also pass check_administrator(). Both paths meet at cvr_config(), whose result chooses the
 * messages and becomes the exit status. Errors travel as CvError records that print_error() prints
 * and frees. The printers set up in cvrconfig_main() must outlive all of this.
 */
#include "CvrConfigMain.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "ConfigInit.h"
#include "CvrConfigOptions.h"
#include "KeywordResults.h"
#include "api/common/CmdLineLists.h"
#include "base_class/DBLibrary.h"
#include "config/CvMasterConfig.h"
#include "dbconfig/CvrConfig.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Printer.h"

namespace {

const char* const kName = CvrConfigOptions::kName;
constexpr char kCatalog[] = "corva_resmgr.cat";
constexpr char kOdbcLibrary[] = "libodbc.so";

// The printers of the run: a null printer on /dev/null (never the default)
// and standard output (the default).
struct Printers {
  Printer* null_printer = nullptr;
  Printer* out = nullptr;
  Printers() {
    null_printer = new Printer(new PrinterToFile("/dev/null", "a"), 1);
    out = new CvPrinter(new PrinterToStdout, 1);
    // The reference taken here for each printer is the one the destructor gives back.
    for (Printer* p : {null_printer, out}) {
      p->catalog(kCatalog, kName, 0);
      p->get_ref();
    }
    Printer::setDefPrinter(out);
  }
  ~Printers() {
    // The default is cleared first, so it never points at a printer that has been released.
    Printer::setDefPrinter(nullptr);
    null_printer->rel_ref();
    out->rel_ref();
  }
};

// Prints and releases the error record of cvr_config: its texts carry no
// line end of their own.
void print_error(CvError** error) {
  if (!*error) return;
  std::string text = (*error)->text().c_str();
  if (!text.empty() && text.back() != '\n') text += '\n';
  dprintfx(D_ALWAYS, "%s", text.c_str());
  // The caller's pointer is nulled after the delete, so the unconditional delete at the end of
  // run() cannot free the record a second time.
  delete *error;
  *error = nullptr;
}

// _exit() runs no destructors and no atexit handlers, so the temporary files have to be unlinked
// here first.
extern "C" void sigHandler(int) {
  remove_tmp_configs();
  _exit(1);
}

// Expects a non-zero result. Codes from -14 to -1 without a case of their own, such as -7, reach
// only the debug log.
void print_result(int rc) {
  switch (rc) {
    case -11:
      dprintfx(D_ALWAYS | D_CATALOG, 60, 17,
               "%1$s: 2544-017 A value for the keyword CorvaDB is not specified in the master configuration "
               "file.\n",
               kName);
      break;
    case -10:
      dprintfx(
          D_ALWAYS,
          "%1$s: 2599-999 Failed to open %2$s. Check that the ODBC library package is installed and retry.\n",
          kName, kOdbcLibrary);
      break;
    case -4:
    case -2:
      dprintfx(D_ALWAYS | D_CATALOG, 62, 3, "%1$s: A database operation was not successful.\n", kName);
      break;
    case -3:
      dprintfx(D_ALWAYS | D_CATALOG, 60, 13,
               "%1$s: 2544-013 Configuration errors were found when checking the configuration data.\n",
               kName);
      break;
    default:
      if (rc >= -14 && rc <= -1) {
        dprintfx(D_FULLDEBUG, "Ret %d from cvr_config.\n", rc);
      } else {
        dprintfx(D_FULLDEBUG, "Unknown return code %d from cvr_config.\n", rc);
      }
      break;
  }
}

// The check before a change: root, or an administrator of the
// configuration in the database. Answers true when the change may go on.
bool check_administrator() {
  uid_t euid = geteuid();
  if (euid == 0) return true;
  const passwd* pw = getpwuid(euid);
  // An account without a passwd entry gets an empty name, which cvrconfig_may_change() refuses.
  std::string user = pw && pw->pw_name ? pw->pw_name : "";
  std::vector<std::string> admins;
  CvError* error = nullptr;
  int rc = cvr_config_administrators(admins, &error);
  // A failed query prints its cause and still falls through to the test below, so with an empty
  // list the refusal message follows.
  if (rc != 0) {
    print_error(&error);
    print_result(rc);
  }
  if (cvrconfig_may_change(euid, user, admins)) return true;
  dprintfx(D_ALWAYS | D_CATALOG, 1, 19,
           "%1$s: 2512-025 Only the Corvane administrator is permitted to issue this command.\n", kName);
  return false;
}

int run(int argc, char** argv) {
  if (NLS_CommandLineCheck(argc, argv, const_cast<char*>(kName)) != 0) {
    dprintfx(
        D_ALWAYS | D_CATALOG, 16, 90,
        "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
        "Exiting.\n",
        kName);
    return -1;
  }
  // Help and version come before the library and the master file are touched, so they work on a
  // machine that has neither.
  int rc = CvrConfigOptions::first_pass(argc, argv);
  if (rc != CvrConfigOptions::kGoOn) return rc;
  CvrConfigOptions o;
  rc = o.read_options(argc, argv);
  if (rc != CvrConfigOptions::kGoOn) return rc;

  if (!DBLibrary::init(kOdbcLibrary)) {
    dprintfx(
        D_ALWAYS,
        "%1$s: 2599-999 Failed to open %2$s. Check that the ODBC library package is installed and retry.\n",
        kName, kOdbcLibrary);
    return -1;
  }
  // Installed before prepare() can create temporary files, so that an interrupt does not leave
  // them behind.
  for (int sig : {SIGTERM, SIGINT, SIGQUIT}) signal(sig, sigHandler);

  std::unique_ptr<ConfigInit> init;
  char* default_host[] = {const_cast<char*>("default"), nullptr};
  char** hosts = nullptr;
  if (o.mode == 0) {
    init.reset(new ConfigInit(ConfigInit::Env()));
    rc = init->prepare(o.quiet, o.f_list, o.topology);
    if (rc != CvrConfigOptions::kGoOn) return rc;
  } else {
    // The master file as every program reads it (cvr_config reads it so
    // too).
    CvMasterConfig master;
    CvError* unreadable = nullptr;
    if (access(CvMasterConfig::path().c_str(), F_OK) == 0) {
      try {
        // read() reports failure by throwing a CvError pointer; the record is kept and freed by
        // print_error() below.
        master.read();
      } catch (CvError* e) {
        unreadable = e;
      }
    }
    if (master.file().length() == 0 || unreadable) {
      print_error(&unreadable);
      dprintfx(D_ALWAYS | D_CATALOG, 27, 115, "%1$s: 2539-355 Error processing configuration file. %2$s\n",
               kName, "Corva.cfg");
      return -1;
    }
    if (master.db().length() == 0) {
      dprintfx(D_ALWAYS | D_CATALOG, 60, 17,
               "%1$s: 2544-017 A value for the keyword CorvaDB is not specified in the master configuration "
               "file.\n",
               kName);
      return -1;
    }
    hosts = o.h_list ? o.h_list : default_host;
    // No operation was chosen (-s alone, -r without -s): nothing more to say.
    if (o.mode < 0 || o.mode > 7) return -1;
    // Modes 2 and 4 only display and skip the administrator query. After the range check above,
    // the last term means modes 5, 6 and 7.
    bool changes = o.mode == 1 || o.mode == 3 || o.mode >= 5;
    if (changes && !check_administrator()) return -1;
  }

  DBLibrary::release();
  char** results = nullptr;
  CvError* error = nullptr;
  // In mode 0 the file list belongs to init, which is why init is declared outside the branch that
  // fills it.
  rc = cvr_config(CVR_CONFIG_VERSION, o.mode, o.mode == 0 ? init->files() : o.args(), &results, hosts, &error,
                  o.no_reconfig ? 1 : 0);
  if (rc != 0) {
    print_error(&error);
    print_result(rc);
  } else if (o.mode == 0) {
    dprintfx(D_ALWAYS | D_CATALOG, 62, 1, "%1$s: The database initialization has completed.\n", kName);
  } else if (o.mode == 2) {
    print_keyword_results(results);
  } else if (o.mode == 4) {
    for (char** r = results; r && *r; ++r) dprintfx(D_ALWAYS | D_CATALOG, 62, 25, "%1$s\n", *r);
  } else if (o.mode != 1) {
    dprintfx(D_ALWAYS | D_CATALOG, 62, 23, "%1$s: The database operation has completed.\n", kName);
  }
  delete error;
  cvr_config_free(&results);
  // Runs after the messages above, so that on failure the rollback notice follows its cause.
  if (init) init->finish(rc);
  return rc;
}

}  // namespace

bool cvrconfig_may_change(unsigned int euid, const std::string& user,
                          const std::vector<std::string>& admins) {
  if (euid == 0) return true;
  // Refused before the loop, so an empty entry in admins cannot match an account without a name.
  if (user.empty()) return false;
  for (const std::string& a : admins) {
    if (a == user) return true;
  }
  return false;
}

int cvrconfig_main(int argc, char** argv) {
  set_dprintf_command(kName);
  // Lives until run() has returned, so the destructors of run()'s locals can still print.
  Printers printers;
  return run(argc, argv);
}
