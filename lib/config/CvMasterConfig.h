// CvMasterConfig is the master configuration file: `Key = value` lines that
// name where the rest of the configuration comes from (the product's user
// and group, the database, the cluster configuration file, the key of the
// shared configuration segment). Every program finds the file through
// path(): the file named by the CORVA_CONFIG environment variable when it is
// set and not empty, else "/etc/Corva.cfg".
//
// Keys absent from the file keep their defaults ("corva", "corva", empty,
// empty, 0, no servers, "/usr/bin/Corva_configurator"). Blank lines and lines starting with `#` are skipped; keys this
// reader does not know are left to the programs that use them.
//
// Failures: read() throws a CvError* (the caller deletes it) for a file that
// cannot be opened ("<file>: cannot open the master configuration file:
// <reason>") and for a line that is no `Key = value` or a CorvaConfigShmKey
// that is no integer ("<file>, line <n>: <reason>"). A plain value object,
// not thread-safe; copies are independent.
#pragma once

#include <vector>

#include "util/String.h"

class CvMasterConfig {
 public:
  static constexpr const char* kDefaultPath = "/etc/Corva.cfg";
  static constexpr const char* kPathVariable = "CORVA_CONFIG";

  // The master configuration file this process uses.
  static string path();

  // Reads the file at path().
  void read() { read(path()); }
  void read(const string& file);

  const string& file() const { return file_; }
  const string& userid() const { return userid_; }
  const string& groupid() const { return groupid_; }
  // The configuration database's data source (CorvaDB): the ODBC stanza
  // that CvConfigDB::initDBConnectionPool (libcvrdbapi) opens when
  // source_is_db().
  const string& db() const { return db_; }
  // True when the configuration comes from the database: CorvaDB names a
  // data source (any value but "none", case ignored).
  bool source_is_db() const;
  // The cluster configuration file (empty: none named).
  const string& config() const { return config_; }
  int config_shm_key() const { return config_shm_key_; }
  // True when the file has a CorvaConfigShmKey line (its value may be 0).
  bool config_shm_key_given() const { return config_shm_key_given_; }
  // The configuration servers (CorvaConfigServers: host names separated by
  // blanks or commas, in the order they are tried); empty: none. A machine
  // whose file names servers and no database takes its configuration from
  // them (source_is_server()).
  const std::vector<string>& config_servers() const { return config_servers_; }
  bool source_is_server() const { return !source_is_db() && !config_servers_.empty(); }
  // The configurator program (CorvaConfigurator), default kDefaultConfigurator.
  const string& configurator() const { return configurator_; }
  static constexpr const char* kDefaultConfigurator = "/usr/bin/Corva_configurator";

 private:
  string file_;
  string userid_ = "corva";
  string groupid_ = "corva";
  string db_;
  string config_;
  int config_shm_key_ = 0;
  bool config_shm_key_given_ = false;
  std::vector<string> config_servers_;
  string configurator_ = kDefaultConfigurator;
};
