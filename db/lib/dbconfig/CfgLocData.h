// CfgLocData is the database location data: the kind of database, its data
// source, and the user and password that database connections log in as.
// The process keeps one record, cfglocData; get_cfglocData(path) fills it
// from a location file (the cluster administration toolkit's is path():
// the file named by the environment variable CORVA_CFGLOC when it is set and
// not empty, ignored by set-user-id and set-group-id programs, else
// kDefaultPath) of `key = value` lines:
//
//   type = <kind of database>      (required)
//   dsn = <ODBC data source>
//   user = <database user>
//   password = <the user's password>
//
// Blank lines and `#` comments are skipped; other keys are ignored. An
// empty type means the record has not been read (get_cfglocData requires
// one, so a read record always has it).
//
// get_cfglocData answers 0 when the record was replaced; -1 when the file
// cannot be opened or read, or is refused; -2 when a line is no
// `key = value` or the type is missing. A file is refused unless it is a
// regular file fit under RootOnlyFile (owned by root, or by the process's
// own user when it has no root rights, not writable by its group or others,
// nor any directory on its path), and one that holds a password also when
// its group or others can read it; the opened descriptor is judged after
// the read, so a link is judged by the file it leads to, and a refused file
// is reported as refused whatever its lines. On failure the record keeps its earlier values. Every
// failure is logged, naming the file and the line number, never a line's text (a file that does not exist
// only under D_FULLDEBUG). Blanks around a value are trimmed; a value may hold "=" and "#".
//
// Secrets: the location file holds a password and belongs to root alone
// (mode 0600); without a password it may be readable by all (0644). The password is never logged or printed;
// a replaced or cleared password is wiped from memory first.
//
// Not thread-safe: the record is read and written under the process's
// Configuration lock (written with it held exclusively, or before the
// threads start).
#pragma once

#include <string>

#include "util/String.h"

struct CfgLocData {
  static constexpr const char* kDefaultPath = "/etc/zflock/cfgloc";
  static constexpr const char* kPathVariable = "CORVA_CFGLOC";
  static std::string path();

  string type;
  string dsn;
  string user;
  std::string pass;

  CfgLocData() = default;
  CfgLocData(const CfgLocData&) = delete;
  CfgLocData& operator=(const CfgLocData&) = delete;
  ~CfgLocData() { clear(); }

  bool isRead() const { return type.length() > 0; }
  // Empties the record, wiping the password.
  void clear();
};

extern CfgLocData cfglocData;

int get_cfglocData(const char* path);
