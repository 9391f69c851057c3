#include "MasterProcess.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// The real user id of a process from its status file; false when unknown.
bool real_uid(const std::string& dir, uid_t& uid) {
  std::ifstream in(dir + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 4, "Uid:") != 0) continue;
    std::istringstream words(line.substr(4));
    long long v = -1;
    if (!(words >> v) || v < 0) return false;
    uid = static_cast<uid_t>(v);
    return true;
  }
  return false;
}

}  // namespace

pid_t find_master_process(const std::string& master_exe, const std::vector<uid_t>& uids,
                          const std::string& proc_root) {
  std::string want = resolved(master_exe);
  DIR* d = opendir(proc_root.c_str());
  if (!d) return 0;
  std::vector<pid_t> pids;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long v = strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || v <= 0) continue;
    pids.push_back(static_cast<pid_t>(v));
  }
  closedir(d);
  std::sort(pids.begin(), pids.end());
  for (pid_t pid : pids) {
    std::string dir = proc_root + "/" + std::to_string(pid);
    char buf[PATH_MAX];
    ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) continue;
    // A master whose executable was replaced while it runs shows the path
    // it was started from with " (deleted)" after it.
    std::string exe(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    if (exe != want) continue;
    uid_t uid;
    if (!real_uid(dir, uid) || std::find(uids.begin(), uids.end(), uid) == uids.end()) continue;
    return pid;
  }
  return 0;
}
