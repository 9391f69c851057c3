#include "SmtBootState.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include "StartdProcFs.h"

namespace {
bool read_int(const std::string& path, long& v) {
  std::ifstream in(path);
  return static_cast<bool>(in >> v);
}
}  // namespace

SmtStateType smt_boot_state(const string& root) {
  std::string base =
      std::string((root.empty() ? startd_proc_root() : root).c_str()) + "/sys/devices/system/cpu/";
  DIR* d = opendir(base.c_str());
  if (!d) return SMT_NOT_SUPPORT;
  int cpus = 0;
  bool offline = false;
  std::set<std::pair<long, long>> cores;
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (strncmp(n, "cpu", 3) != 0 || !n[3]) continue;
    char* end = nullptr;
    strtol(n + 3, &end, 10);
    if (*end) continue;
    std::string cpu = base + n;
    ++cpus;
    // An off-line CPU has no topology; it is a sibling that was switched off.
    std::ifstream online(cpu + "/online");
    char c = '1';
    if (online.get(c) && c != '1') {
      offline = true;
      continue;
    }
    long package = 0, core = -1;
    read_int(cpu + "/topology/physical_package_id", package);
    if (read_int(cpu + "/topology/core_id", core) && core >= 0) cores.emplace(package, core);
  }
  closedir(d);
  if (cpus < 1 || cores.empty()) return SMT_NOT_SUPPORT;
  if (offline) return SMT_DISABLED;
  return static_cast<int>(cores.size()) == cpus ? SMT_NOT_SUPPORT : SMT_ENABLED;
}

const char* smt_state_name(int state) {
  switch (state) {
    case SMT_DISABLED:
      return "SMT_DISABLED";
    case SMT_ENABLED:
      return "SMT_ENABLED";
    case SMT_NOT_SUPPORT:
      return "SMT_NOT_SUPPORT";
    case SMT_SMT2:
      return "SMT_SMT2";
    default:
      return "UNKNOWN";
  }
}
