#include "dbconfig/CfgLocData.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base_class/RootOnlyFile.h"
#include "config/CvConfigParser.h"
#include "util/Debug.h"

CfgLocData cfglocData;

namespace {

void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

void refuse(const char* function, const char* path, const std::string& why) {
  dprintfx(D_ALWAYS, "%s: The database location file %s is not used: it %s.\n", function, path, why.c_str());
}

}  // namespace

std::string CfgLocData::path() {
  // A set-user-id or set-group-id copy of a program does not let its caller
  // choose the file it takes the database login from.
  const char* v = secure_getenv(kPathVariable);
  return v && *v ? v : kDefaultPath;
}

void CfgLocData::clear() {
  type = string();
  dsn = string();
  user = string();
  wipe(pass);
}

int get_cfglocData(const char* path) {
  static const char kFunction[] = "int get_cfglocData(const char*)";
  int fd = open(path ? path : "", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int err = errno;
    // Without the toolkit there is no location file: not worth a warning.
    dprintfx(err == ENOENT ? D_FULLDEBUG : D_ALWAYS, "%s: Cannot open the database location file %s: %s.\n",
             kFunction, path ? path : "", strerror(err));
    return -1;
  }
  // Only a regular file is read: a device or a pipe may never end.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    refuse(kFunction, path, "is not a regular file");
    close(fd);
    return -1;
  }
  FILE* in = fdopen(fd, "r");
  if (!in) {
    dprintfx(D_ALWAYS, "%s: Cannot read the database location file %s: %s.\n", kFunction, path,
             strerror(errno));
    close(fd);
    return -1;
  }
  // The stream's buffer holds the password too: it is ours, to be wiped.
  char io[4096];
  setvbuf(in, io, _IOFBF, sizeof io);
  std::string type, dsn, user, pass;
  std::string line, key, value;
  bool has_password = false;
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t got;
  int number = 0;
  int bad_line = 0;
  while (bad_line == 0 && (got = getline(&buf, &cap, in)) >= 0) {
    ++number;
    if (got > 0 && buf[got - 1] == '\n') --got;
    line.assign(buf, static_cast<size_t>(got));
    if (!CvConfigParser::split_line(line, key, value)) {
      bad_line = number;
    } else if (key == "type") {
      type = value;
    } else if (key == "dsn") {
      dsn = value;
    } else if (key == "user") {
      user = value;
    } else if (key == "password") {
      wipe(pass);
      pass = value;
      has_password = true;
    }
    wipe(line);
    wipe(value);
  }
  // The login of a root process comes only from a file that nobody else can
  // change, nor read when it holds a password; the descriptor is judged, so
  // what is judged is what was read. A refused file is reported as that
  // alone, whatever its lines.
  int rc = 0;
  std::string why;
  if (bad_line == 0 && ferror(in)) {
    dprintfx(D_ALWAYS, "%s: Cannot read the database location file %s.\n", kFunction, path);
    rc = -1;
  } else if (!RootOnlyFile::fit(fileno(in), path, has_password, &why)) {
    refuse(kFunction, path, why);
    rc = -1;
  } else if (bad_line != 0) {
    // The line may hold the password: only its number is reported.
    dprintfx(D_ALWAYS, "%s: %s, line %d: expected \"key = value\".\n", kFunction, path, bad_line);
    rc = -2;
  }
  if (buf) explicit_bzero(buf, cap);
  free(buf);
  fclose(in);
  explicit_bzero(io, sizeof io);
  if (rc == 0 && type.empty()) {
    dprintfx(D_ALWAYS, "%s: %s: no type names the kind of database.\n", kFunction, path);
    rc = -2;
  }
  if (rc == 0) {
    cfglocData.clear();
    cfglocData.type = type.c_str();
    cfglocData.dsn = dsn.c_str();
    cfglocData.user = user.c_str();
    cfglocData.pass = pass;
    dprintfx(D_FULLDEBUG, "%s: Database location from %s: type %s, data source %s, user %s.\n", kFunction,
             path, type.c_str(), dsn.c_str(), user.c_str());
  }
  wipe(pass);
  return rc;
}
