// OdbcIniFiles checks, before a root process connects to a database, the
// files that the ODBC driver manager takes its set-up from: the data source
// definitions (the user file: the file ODBCINI names, else ".odbc.ini" in the
// home directory of the process's real user; the system file odbc.ini) and
// the driver definitions (odbcinst.ini, or the name ODBCINSTINI gives), the
// system files in the directory ODBCSYSINI names, else /etc. Whoever can
// write one of them chooses the data source, the trace file the driver
// manager writes and the driver library it loads into the root process.
//
// paths() answers those files, in that order (the user file only when a
// home directory is known). trusted() answers true when the process is not
// root (a user's own files are no risk to that user) or every file is fit
// under RootOnlyFile::fitOrAbsent (a missing file is fine: the driver
// manager then has nothing to read there). Otherwise it logs one line naming
// the first refused file and why (never its content) and answers false, and
// *refused (when given) gets the same text. The variables are read with
// secure_getenv; in a program run with another user's rights a variable the
// caller set, which the driver manager would still read, is itself a
// refusal.
//
// Thread-safe: no state; reads the environment and the account database
// (getpwuid_r).
#pragma once

#include <string>
#include <vector>

class OdbcIniFiles {
 public:
  static std::vector<std::string> paths();
  static bool trusted(std::string* refused = nullptr);
};
