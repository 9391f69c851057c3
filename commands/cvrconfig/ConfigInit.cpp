/*
 * Prepares the first loading of configuration data into the database and undoes its own file
 * changes when the run stops early. prepare finds the DSN, brings the master configuration file
 * into line with it, probes the database through connect and gathers the input files. The caller
 * then takes the list from files() and must report the outcome to finish, which keeps or rolls
 * back the master file. The flags created_ and rewritten_ and the text in rollback_ record what
 * there is to undo. Temporary files made from a topology are held in two file-wide arrays and
 * removed by remove_tmp_configs.
 */
#include "ConfigInit.h"

#include <pwd.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CvrConfigOptions.h"
#include "GenTmpConfigs.h"
#include "MasterFile.h"
#include "ReadAnswer.h"
#include "base_class/DBConnectionPool.h"
#include "base_class/TxObject.h"
#include "config/CvMasterConfig.h"
#include "dbconfig/CfgLocData.h"
#include "dbconfig/ConfigStore.h"
#include "util/Debug.h"
#include "util/Printer.h"

namespace {

const char* const kName = CvrConfigOptions::kName;

// The temporary files made from a toolkit file; the signal handler reads
// them, so they are plain arrays.
char topology_config[4096];
// In both arrays an empty first byte means that there is no file to remove.
char topology_admin[4096];

bool exists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// Runs fn with the driver's diagnostics kept off the terminal (the table
// check fails on purpose when the database is new).
template <typename Fn>
auto quietly(Fn fn) {
  // The previous default may be null. It is put back before the null printer is released, and the
  // reference taken here is dropped last.
  Printer* before = Printer::refDefPrinter();
  Printer* null_printer = new Printer(new PrinterToFile("/dev/null", "a"), 1);
  null_printer->get_ref();
  Printer::setDefPrinter(null_printer);
  auto result = fn();
  Printer::setDefPrinter(before);
  null_printer->rel_ref();
  if (before) before->rel_ref();
  return result;
}

// Makes one temporary file from stem into path (the global of its name);
// false, with 2512-409 printed, when it cannot be made.
bool make_tmp_file(const std::string& stem, char* path, size_t size) {
  // mkstemp writes the final name over the X's, so it works on a copy and stem stays intact for
  // the message. A name must be shorter than size to leave room for the final null: with 4096
  // bytes, at most 4095 characters.
  std::string made = stem;
  int fd = made.size() < size ? mkstemp(made.data()) : -1;
  if (fd < 0) {
    dprintfx(D_ALWAYS | D_CATALOG, 1, 55, "%1$s: 2512-409 unable to create file %2$s.\n", kName,
             stem.c_str());
    return false;
  }
  // Only the name is needed from here on; the empty file stays on disk and keeps the name taken.
  close(fd);
  snprintf(path, size, "%s", made.c_str());
  return true;
}

}  // namespace

// Clearing each name after the unlink makes repeated calls harmless: finish may remove the files
// and the exit handler then finds nothing to do.
void remove_tmp_configs() {
  for (char* path : {topology_config, topology_admin}) {
    if (path[0]) unlink(path);
    path[0] = '\0';
  }
}

ConfigInit::Env::Env() : master_path(CvMasterConfig::path().c_str()), cfgloc_path(CfgLocData::path()) {
  // Without an account named corva the home directory is not set here, and prepare passes over
  // that candidate if it is empty.
  if (const passwd* pw = getpwnam("corva")) corva_home = pw->pw_dir ? pw->pw_dir : "";
}

ConfigInit::~ConfigInit() = default;

// rewritten_ is set only once the new text is in place, so rollback does not restore a file that
// was never changed. The mode is passed along because the file is replaced.
bool ConfigInit::rewrite(const std::string& text) {
  if (master_file::replace(env_.master_path, text, master_mode_)) {
    rewritten_ = true;
    return true;
  }
  dprintfx(D_ALWAYS | D_CATALOG, 27, 115, "%1$s: 2539-355 Error processing configuration file. %2$s\n", kName,
           env_.master_path.c_str());
  return false;
}

// A file made by this run is deleted; one that existed gets its old text back. Each flag is
// cleared once its change is undone, so a further call leaves the file alone. The closing message
// is printed even when there was nothing to undo.
void ConfigInit::rollback() {
  if (created_) {
    unlink(env_.master_path.c_str());
    created_ = false;
    dprintfx(D_FULLDEBUG, "DEBUG - %s is removed.\n", env_.master_path.c_str());
  } else if (rewritten_ && master_file::replace(env_.master_path, rollback_, master_mode_)) {
    rewritten_ = false;
    dprintfx(D_FULLDEBUG, "DEBUG - %s is roll-back.\n", env_.master_path.c_str());
  }
  dprintfx(D_ALWAYS | D_CATALOG, 62, 2, "%1$s: The database was not initialized.\n", kName);
}

// Answers kGoOn when loading may proceed. Other values end the run: -1 when the caller is not root
// or the database cannot be reached, 1 for a missing DSN, missing input or a file error, and 0
// when the user answers n.
int ConfigInit::prepare(bool quiet, char** f_list, const std::string& topology) {
  if (geteuid() != 0 || getegid() != 0) {
    dprintfx(D_ALWAYS | D_CATALOG, 33, 31, "%1$s: 2539-615 The %2$s command must be run as root.\n", kName,
             "-i");
    return -1;
  }
  const std::string& master = env_.master_path;
  dprintfx(D_FULLDEBUG, "DEBUG - Extract DSN from file %s ...\n", env_.cfgloc_path.c_str());
  if (!cfglocData.isRead()) {
    int got = get_cfglocData(env_.cfgloc_path.c_str());
    dprintfx(D_FULLDEBUG, "DEBUG - Ran get_cfglocData; returned %d.\n", got);
  }
  dsn_ = cfglocData.dsn.c_str();
  if (dsn_.empty()) {
    dprintfx(D_FULLDEBUG, "DEBUG - No DSN found in cfgloc file.\n");
  } else {
    dprintfx(D_FULLDEBUG, "DEBUG - %s is configured in cfgloc file.\n", dsn_.c_str());
  }

  bool have_master = exists(master);
  dprintfx(D_FULLDEBUG, "DEBUG - The Corvane master configuration file %s.\n",
           have_master ? "exists" : "does not exist");
  if (have_master) {
    struct stat st;
    if (stat(master.c_str(), &st) != 0) {
      dprintfx(D_ALWAYS | D_CATALOG, 1, 23, "%1$s: 2512-030 Cannot stat file %2$s.\n", kName, master.c_str());
      return 1;
    }
    // Keeps the permission bits without the file type, so a regular file with st_mode 0100640
    // gives 0640. rewrite, rollback and finish all apply this mode.
    master_mode_ = st.st_mode & 07777;
  }

  // Three cases follow. Without a DSN in the cfgloc file, CorvaDB of the master file must supply
  // it, and "none" in any case counts as unset. With a DSN and a master file, CorvaDB is changed
  // to match. With a DSN alone, a new master file is created.
  if (dsn_.empty()) {
    std::string db;
    if (have_master) {
      dprintfx(D_FULLDEBUG, "DEBUG - Checking if CorvaDB is configured in %s ...\n", master.c_str());
      master_file::value(master, "CorvaDB", &db);
    }
    if (db.empty() || strcasecmp(db.c_str(), "none") == 0) {
      if (have_master) dprintfx(D_FULLDEBUG, "DEBUG - CorvaDB is not configured or configured to none.\n");
      dprintfx(
          D_ALWAYS | D_CATALOG, 60, 11,
          "%1$s: 2544-011 No Data Source Name (DSN) was provided to identify the database which will contain "
          "Corvane database tables.\n",
          kName);
      return 1;
    }
    dsn_ = db;
    // connect takes the user and password from this same record, so the DSN found in the master
    // file is stored there as well as in dsn_.
    cfglocData.dsn = db.c_str();
    dprintfx(D_FULLDEBUG, "DEBUG - CorvaDB is configured.\n");
    master_file::value(master, "CorvaConfig", &config_);
  } else if (have_master) {
    master_file::value(master, "CorvaConfig", &config_);
    dprintfx(D_FULLDEBUG, "DEBUG - extract configure value of CorvaDB from %s ...\n", master.c_str());
    std::string current;
    bool configured = master_file::value(master, "CorvaDB", &current);
    // Case is ignored: CorvaDB = MYDB agrees with a DSN of mydb, and the file is left as it is.
    if (configured && strcasecmp(current.c_str(), dsn_.c_str()) == 0) {
      dprintfx(D_FULLDEBUG, "DEBUG - CorvaDB is configured to %s, and match with the configuration in %s.\n",
               current.c_str(), env_.cfgloc_path.c_str());
    } else {
      if (configured) {
        dprintfx(D_FULLDEBUG, "DEBUG - CorvaDB is configured to %s, and will be changed to %s.\n",
                 current.c_str(), dsn_.c_str());
      } else {
        dprintfx(D_FULLDEBUG, "DEBUG - CorvaDB is not configured, and will be configured to %s in %s.\n",
                 dsn_.c_str(), master.c_str());
      }
      std::string text;
      if (!master_file::read(master, &text)) {
        dprintfx(D_ALWAYS | D_CATALOG, 27, 115, "%1$s: 2539-355 Error processing configuration file. %2$s\n",
                 kName, master.c_str());
        return 1;
      }
      // The old setting stays in the file as a comment and the new one goes at the end. With a DSN
      // of new, "CorvaDB = old" is commented out and "CorvaDB = new" is appended.
      std::string changed = master_file::comment_out(text, "CorvaDB") + "CorvaDB = " + dsn_ + "\n";
      rollback_ = text;
      if (!rewrite(changed)) return 1;
    }
  } else {
    dprintfx(D_FULLDEBUG, "DEBUG - Creating %s ...\n", master.c_str());
    std::string text = "CorvaUserid = corva\nCorvaGroupid = corva\nCorvaDB = " + dsn_ + "\n";
    if (!master_file::replace(master, text, 0644)) {
      dprintfx(D_ALWAYS | D_CATALOG, 1, 55, "%1$s: 2512-409 unable to create file %2$s.\n", kName,
               master.c_str());
      return 1;
    }
    created_ = true;
    dprintfx(D_FULLDEBUG, "DEBUG - %s is created.\n", master.c_str());
  }

  // The file is read again because the step above may have changed CorvaDB in it; starting from
  // the earlier text would lose that change. config_ keeps the old value, which may serve as the
  // input file further down.
  if (!config_.empty()) {
    std::string text;
    if (!master_file::read(master, &text)) {
      dprintfx(D_ALWAYS | D_CATALOG, 27, 115, "%1$s: 2539-355 Error processing configuration file. %2$s\n",
               kName, master.c_str());
      rollback();
      return 1;
    }
    // The text before the first change is the one a rollback puts back (an
    // empty file included).
    if (!rewritten_ && !created_) rollback_ = text;
    if (!rewrite(master_file::comment_out(text, "CorvaConfig"))) {
      rollback();
      return 1;
    }
    dprintfx(D_FULLDEBUG, "DEBUG - configure CorvaConfig = %s is commented in %s.\n", config_.c_str(),
             master.c_str());
  }

  // connect has already rolled back, message included, whenever it answers something else, so its
  // result is passed on without a second rollback.
  int rc = connect(quiet);
  if (rc != CvrConfigOptions::kGoOn) return rc;

  std::string list;
  // The first source that yields a file wins: the caller's list, the former CorvaConfig value,
  // then Corva_config in the home directory. The sample file is tried only when these gave
  // nothing.
  if (f_list && f_list[0]) {
    for (char** f = f_list; *f; ++f) files_.emplace_back(*f);
  } else if (!config_.empty()) {
    files_.push_back(config_);
  } else if (!env_.corva_home.empty() && exists(env_.corva_home + "/Corva_config")) {
    files_.push_back(env_.corva_home + "/Corva_config");
  }
  if (files_.empty() && exists(env_.sample_file)) files_.push_back(env_.sample_file);
  for (const std::string& f : files_) list += f + "\n";
  // Runs after the choice above, so the file made from the topology is added to those files and
  // comes last.
  if (!topology.empty() && !make_tmp_configs(topology, &list)) {
    rollback();
    return 1;
  }

  // Can be reached even with a topology, since make_tmp_configs succeeds without adding a file
  // when nothing was generated.
  if (files_.empty()) {
    dprintfx(D_ALWAYS | D_CATALOG, 60, 12,
             "%1$s: 2544-012 No configuration files are found for initializing the database.\n", kName);
    rollback();
    return 1;
  }
  if (quiet) {
    dprintfx(
        D_ALWAYS | D_CATALOG, 62, 8,
        "Initializing configuration data in the Corvane tables from the following file or files:\n%1$s\n",
        list.c_str());
  } else {
    dprintfx(D_ALWAYS | D_CATALOG, 62, 7,
             "Initializing configuration data in the Corvane tables from the following file or "
             "files:\n%1$s\nContinue? (y/n): ",
             list.c_str());
    // The temporary files exist by now, so declining has to remove them as well as undo the master
    // file.
    if (read_answer(env_.answers) == 'n') {
      rollback();
      remove_tmp_configs();
      return 0;
    }
  }
  return CvrConfigOptions::kGoOn;
}

// Only probes the database: the pool is terminated on every path, and nothing is kept from it but
// the answer. Each result other than kGoOn has been preceded by a rollback.
int ConfigInit::connect(bool quiet) {
  DBConnectionPool* pool = DBConnectionPool::Instance();
  const char* user = cfglocData.user.c_str();
  pool->init(dsn_.c_str(), user, cfglocData.pass.c_str(), user, 1, 1, nullptr, nullptr);
  if (pool->availableCount() < 1) {
    pool->terminate();
    dprintfx(D_ALWAYS | D_CATALOG, 60, 1,
             "%1$s: 2544-001 Cannot connect to the database defined by the DSN stanza %2$s.\n", kName,
             dsn_.c_str());
    rollback();
    return -1;
  }
  bool reached = false;
  bool has = false;
  {
    // The inner block ends the transaction object's life before the pool it came from is
    // terminated.
    TxObject tx(pool);
    if (tx.getConnection()) {
      reached = true;
      // With automatic commit off and a rollback at the end, the table check leaves no change
      // behind in the database.
      tx.setAutoCommit(false);
      ConfigStore store(tx);
      has = quietly([&] { return store.hasTables(); });
      tx.rollback();
    }
  }
  pool->terminate();
  if (!reached) {
    dprintfx(D_ALWAYS | D_CATALOG, 60, 2,
             "%1$s: 2544-002 Cannot get a connection from the database connection pool.\n", kName);
    rollback();
    return -1;
  }
  if (!has) {
    dprintfx(D_ALWAYS | D_CATALOG, 62, 4, "Corvane tables are being created in the %1$s database.\n",
             dsn_.c_str());
  } else if (quiet) {
    dprintfx(D_ALWAYS | D_CATALOG, 62, 6,
             "The database specified, %1$s, already contains Corvane configuration data.\nAll configuration "
             "data in "
             "the Corvane tables is replaced.\n",
             dsn_.c_str());
  } else {
    dprintfx(
        D_ALWAYS | D_CATALOG, 62, 5,
        "The database specified, %1$s, already contains Corvane configuration data.\nDo you want to replace "
        "the Corvane configuration data? (y/n): ",
        dsn_.c_str());
    if (read_answer(env_.answers) == 'n') {
      rollback();
      return 0;
    }
  }
  return CvrConfigOptions::kGoOn;
}

bool ConfigInit::make_tmp_configs(const std::string& topology, std::string* list) {
  // One exit handler is enough for the process, however many ConfigInit objects make temporary
  // files, because the two arrays are shared.
  static bool registered = false;
  if (!registered) {
    atexit(remove_tmp_configs);
    registered = true;
  }
  // If the second file cannot be made, the first already has its name in topology_config, so the
  // cleanup below finds and deletes it.
  if (!make_tmp_file(env_.tmp_dir + "/Corva_config.XXXXXX", topology_config, sizeof topology_config) ||
      !make_tmp_file(env_.tmp_dir + "/Corva_admin.XXXXXX", topology_admin, sizeof topology_admin)) {
    remove_tmp_configs();
    return false;
  }
  if (gen_tmp_configs(topology.c_str(), topology_config, topology_admin) > 0) {
    // The list shown to the user gets the topology file's name, while files_ gets the temporary
    // file that is to be loaded.
    files_.push_back(topology_config);
    *list += topology + "\n";
  }
  return true;
}

// Builds a null-terminated array in the style of argv. The pointers lead into the strings of
// files_, so they hold only while this object lives and files_ is unchanged; another call rebuilds
// the array.
char** ConfigInit::files() {
  argv_.clear();
  for (std::string& f : files_) argv_.push_back(f.data());
  argv_.push_back(nullptr);
  return argv_.data();
}

// An rc of 0 keeps the changes to the master file and sets its mode once more; any other value
// undoes them. The temporary files go either way, so this must come after they have been loaded.
void ConfigInit::finish(int rc) {
  if (rc != 0) {
    rollback();
  } else {
    chmod(env_.master_path.c_str(), master_mode_);
  }
  remove_tmp_configs();
}
