/*
 * Works out which set-up files the ODBC driver manager would read in this process, and refuses
 * them when the process has root rights and somebody else could change one. trusted() judges the
 * environment variables first, then hands each file of paths() to RootOnlyFile and stops at the
 * first refusal. In a run with another user's rights useSystemFiles() has to come before
 * trusted(), which otherwise refuses an ODBCINI that does not name the system file.
 */
#include "base_class/OdbcIniFiles.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>

#include "base_class/RootOnlyFile.h"
#include "util/Debug.h"

namespace {

// What the driver manager reads, whoever set it.
std::string variable(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

std::string passwdHome(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  // An unknown uid returns 0 with found left null. That, an error and an empty home all end in "",
  // which paths() skips.
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return "";
}

void add(std::vector<std::string>* files, const std::string& file) {
  if (!file.empty() && std::find(files->begin(), files->end(), file) == files->end()) files->push_back(file);
}

}  // namespace

bool OdbcIniFiles::rootRights() {
  uid_t r, e, s;
  // When the ids cannot be read, root rights are assumed, so the checks run instead of being
  // skipped.
  if (getresuid(&r, &e, &s) != 0) return true;
  return r == 0 || e == 0 || s == 0;
}

bool OdbcIniFiles::otherUsersRights() {
  // Real uid 1000 with effective uid 0 answers true; real uid 0 answers true only when the kernel
  // started the program in secure mode.
  return rootRights() && (getuid() != 0 || getauxval(AT_SECURE));
}

void OdbcIniFiles::useSystemFiles() {
  if (!otherUsersRights()) return;
  unsetenv("ODBCSYSINI");
  unsetenv("ODBCINSTINI");
  setenv("ODBCINI", kSystemFile, 1);
}

std::vector<std::string> OdbcIniFiles::paths() {
  std::vector<std::string> files;
  if (otherUsersRights()) {
    add(&files, kSystemFile);
    add(&files, std::string(kSystemDir) + "/odbcinst.ini");
    return files;
  }
  std::string user = variable("ODBCINI");
  if (!user.empty()) {
    add(&files, user);
  } else {
    std::string home = passwdHome(getuid());
    if (!home.empty()) add(&files, home + "/.odbc.ini");
    home = variable("HOME");
    if (!home.empty()) add(&files, home + "/.odbc.ini");
  }
  std::string dir = variable("ODBCSYSINI");
  if (dir.empty()) dir = kSystemDir;
  std::string inst = variable("ODBCINSTINI");
  if (inst.empty()) inst = "odbcinst.ini";
  add(&files, dir + "/odbc.ini");
  // With ODBCSYSINI=/opt/db and ODBCINSTINI unset, these two lines give /opt/db/odbc.ini and
  // /opt/db/odbcinst.ini.
  add(&files, dir + "/" + inst);
  return files;
}

bool OdbcIniFiles::trusted(std::string* refused) {
  if (!rootRights()) return true;
  std::string why;
  if (otherUsersRights()) {
    for (const char* name : {"ODBCSYSINI", "ODBCINSTINI"}) {
      if (getenv(name)) {
        why = std::string("the variable ") + name + " is set in a program run with another user's rights";
        break;
      }
    }
    // An unset ODBCINI reads as "" here and is refused as well.
    if (why.empty() && variable("ODBCINI") != kSystemFile)
      why = std::string("in a program run with another user's rights ODBCINI must name ") + kSystemFile +
            ", not a file of the caller's";
  } else if (variable("ODBCINSTINI").find('/') != std::string::npos) {
    why = "the variable ODBCINSTINI names a path, not a file in the ODBC system directory";
  }
  if (why.empty()) {
    for (const std::string& file : paths()) {
      std::string reason;
      if (!RootOnlyFile::fitOrAbsent(file.c_str(), &reason)) {
        why = "the ODBC file " + file + " " + reason;
        break;
      }
    }
  }
  if (why.empty()) return true;
  dprintfx(D_ALWAYS, "%s: No database connection is opened: %s.\n", __PRETTY_FUNCTION__, why.c_str());
  if (refused) *refused = why;
  return false;
}
