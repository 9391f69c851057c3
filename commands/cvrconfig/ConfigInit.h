// ConfigInit prepares cvrconfig's initialisation of the configuration
// database (-i): it finds the data source (the cluster administration
// toolkit's location file, CfgLocData::path(), else the master file's
// CorvaDB), points the master configuration file at it ("CorvaDB = <dsn>",
// earlier CorvaDB lines and the CorvaConfig line commented out), checks that
// the database can be reached, asks before existing configuration data is
// replaced (not with -q), and gathers the configuration files (-f, else the
// file CorvaConfig named, else ~corva/Corva_config, else the sample file;
// with -t also the configuration made from the toolkit file).
//
// The master file is only ever replaced whole (MasterFile): its text before
// the first change is kept, and rollback() puts it back byte for byte (a
// master file this run created is removed), then prints "The database was
// not initialized.".
//
// prepare() answers CvrConfigOptions::kGoOn with files() ready for cvr_config,
// or the status the command ends with, everything printed and the master
// file rolled back where it had been changed. finish(rc) completes the run
// after cvr_config: a failure rolls back, a success restores the master
// file's permission bits. The temporary files made from a toolkit file are
// removed when the program ends (remove_tmp_configs, also from the signal
// handler: it only unlinks).
// Thread safety: none; the command is single-threaded. REQUIRES: the ODBC
// library is loaded (DBLibrary::init).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

class ConfigInit {
 public:
  static constexpr const char* kSampleFile = "/opt/oxacv/Corva/resmgr/full/samples/Corva_config.l";

  // What the run reads; the defaults are the machine's own.
  struct Env {
    Env();
    std::string master_path;  // CvMasterConfig::path()
    std::string cfgloc_path;  // CfgLocData::path()
    std::string sample_file = kSampleFile;
    std::string corva_home;  // the home directory of the account "corva", "" when none
    std::string tmp_dir = "/tmp";
    FILE* answers = stdin;
  };

  explicit ConfigInit(Env env) : env_(std::move(env)) {}
  ConfigInit(const ConfigInit&) = delete;
  ConfigInit& operator=(const ConfigInit&) = delete;
  ~ConfigInit();

  int prepare(bool quiet, char** f_list, const std::string& topology);
  // The files for cvr_config, null-ended; valid while the object lives.
  char** files();
  void finish(int rc);
  void rollback();

  const std::string& dsn() const { return dsn_; }
  mode_t master_mode() const { return master_mode_; }

 private:
  bool rewrite(const std::string& text);
  int connect(bool quiet);
  // false (2512-409 printed) when the temporary files cannot be made.
  bool make_tmp_configs(const std::string& topology, std::string* list);

  Env env_;
  std::string dsn_;
  std::string config_;      // CorvaConfig of the master file, "" when none
  std::string rollback_;    // the master file's text before the first change
  bool rewritten_ = false;  // the master file was changed (rollback_ puts it back)
  bool created_ = false;    // this run created the master file
  mode_t master_mode_ = 0644;
  std::vector<std::string> files_;
  std::vector<char*> argv_;
};

// Removes the temporary files made from a toolkit file (async-signal-safe).
void remove_tmp_configs();
