// OdbcIniFiles checks, before a process with root rights connects to a
// database, the files that the ODBC driver manager takes its set-up from:
// the data source definitions (the user file: the file ODBCINI names, else
// ".odbc.ini" in the home directory of the process's real user, and in
// $HOME when that differs; the system file odbc.ini) and the driver
// definitions (odbcinst.ini, or the file name ODBCINSTINI gives), the system
// files in the directory ODBCSYSINI names, else /etc. Whoever can write one
// of them chooses the data source, the trace file the driver manager writes
// and the driver library it loads into the process.
//
// A process has root rights when any of its real, effective and saved user
// ids is 0. It runs with another user's rights when it has root rights and
// its real user is not root, or it was started set-user-id or set-group-id:
// then the caller's home and variables are the caller's to change, so the
// only user file is the system odbc.ini, which ODBCINI must name
// (useSystemFiles() arranges that), and ODBCSYSINI and ODBCINSTINI must be
// unset.
//
// useSystemFiles(): in a run with another user's rights, sets ODBCINI to the
// system odbc.ini and unsets ODBCSYSINI and ODBCINSTINI; otherwise does
// nothing. Call it before any thread starts and before the driver manager
// is loaded (it changes the environment).
//
// paths() answers the files of this process, in the order above, each once.
// trusted() answers true when the process has no root rights (a user's own
// files are no risk to that user) or every file is fit under
// RootOnlyFile::fitOrAbsent (a missing file is fine: the driver manager
// then has nothing to read there). A variable that the rules above do not
// allow, or an ODBCINSTINI that holds a '/', is refused too. Otherwise it
// logs one line naming the first refusal and why (never a file's content)
// and answers false, and *refused (when given) gets the same text.
//
// Thread-safe except useSystemFiles: no state; reads the environment and
// the account database (getpwuid_r).
#pragma once

#include <string>
#include <vector>

class OdbcIniFiles {
 public:
  static constexpr const char* kSystemDir = "/etc";
  static constexpr const char* kSystemFile = "/etc/odbc.ini";

  static void useSystemFiles();
  static std::vector<std::string> paths();
  static bool trusted(std::string* refused = nullptr);

 private:
  static bool rootRights();
  static bool otherUsersRights();
};
