// The process environment the daemon's children inherit, and the clean-up
// of finished CPU sets at program start.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Startd.h"
#include "StartdProcFs.h"
#include "util/Debug.h"

extern char** environ;

namespace {
constexpr const char* kDefaultPath = "/bin:/usr/bin:/usr/ucb:/etc:/usr/etc";
}  // namespace

void Startd::init_environ() {
  // setenv rather than a hand-built array: the C library keeps owning the
  // strings, and the variables keep their order.
  const char* path = getenv("PATH");
  if (path)
    setenv("PATH", (string(path) + ":/etc:/usr/etc").c_str(), 1);
  else
    setenv("PATH", kDefaultPath, 1);
  dprintfx(D_FULLDEBUG, "New environment\n");
  for (char** e = environ; e && *e; ++e) dprintfx(D_FULLDEBUG, "%s\n", *e);
}

void Startd::deleteCpuSet(const string& root) {
  string dir = (root.empty() ? startd_proc_root() : root) + "/dev/cpuset/";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    dprintfx(D_ALWAYS, "%s:Cannot open file %s.\n", __PRETTY_FUNCTION__, dir.c_str());
    return;
  }
  while (dirent* e = readdir(d)) {
    if (!strstr(e->d_name, "FINISH") || !strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    string set = dir + e->d_name;
    if (rmdir(set.c_str()) != 0) dprintfx(D_ALWAYS, "fail to rmdir cpuset file %s.\n", set.c_str());
  }
  closedir(d);
}
