#include "base_class/OdbcIniFiles.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include "base_class/RootOnlyFile.h"
#include "util/Debug.h"

namespace {

const char* const kVariables[] = {"ODBCINI", "ODBCSYSINI", "ODBCINSTINI"};

std::string variable(const char* name) {
  const char* v = secure_getenv(name);
  return v ? v : "";
}

std::string homeDirectory() {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return variable("HOME");
}

}  // namespace

std::vector<std::string> OdbcIniFiles::paths() {
  std::vector<std::string> files;
  std::string user = variable("ODBCINI");
  if (user.empty()) {
    std::string home = homeDirectory();
    if (!home.empty()) user = home + "/.odbc.ini";
  }
  if (!user.empty()) files.push_back(user);
  std::string dir = variable("ODBCSYSINI");
  if (dir.empty()) dir = "/etc";
  std::string inst = variable("ODBCINSTINI");
  if (inst.empty()) inst = "odbcinst.ini";
  files.push_back(dir + "/odbc.ini");
  files.push_back(dir + "/" + inst);
  return files;
}

bool OdbcIniFiles::trusted(std::string* refused) {
  if (geteuid() != 0) return true;
  std::string why;
  if (getauxval(AT_SECURE)) {
    for (const char* name : kVariables) {
      if (getenv(name)) {
        why = std::string("the variable ") + name + " was set by the caller of a program run with another " +
              "user's rights";
        break;
      }
    }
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
