// PrivateFreezer gives one test a freezer control group of its own to stand
// in for the machine's freezer mount: a new subgroup of the cgroup v1
// freezer ("cvrtest-<pid>-<n>" below the freezer mount) or, for V2, a new
// child of the test process's own cgroup2 group, and a mount table file
// naming it as the only freezer mount. use() points the execution daemon's
// tracking (and any daemon the test starts afterwards) at that table
// through CV_STARTD_MOUNT_TABLE.
//
// When it goes, every group below the subgroup and the subgroup itself are
// removed (their tasks killed first, groups thawed), on every path of the
// test; the environment variable is cleared. Needs root; ok() is false
// (why() says why) when the kind is not available here, and the test
// should skip. Test code only; not thread-safe.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/FreezerGroup.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

class PrivateFreezer {
 public:
  explicit PrivateFreezer(FreezerGroup::Kind kind = FreezerGroup::V1) : kind_(kind) {
    if (geteuid() != 0) {
      why_ = "freezer groups need root";
      return;
    }
    std::string parent = kind == FreezerGroup::V1 ? mount_of(true) : own_v2_group();
    if (parent.empty()) {
      why_ = kind == FreezerGroup::V1 ? "no cgroup v1 freezer is mounted" : "no cgroup2 hierarchy is mounted";
      return;
    }
    static int n = 0;
    std::string g = parent + "/cvrtest-" + std::to_string(getpid()) + "-" + std::to_string(++n);
    if (mkdir(g.c_str(), 0755) != 0) {
      why_ = "cannot make " + g + ": " + strerror(errno);
      return;
    }
    group_ = g;
    FreezerGroup fg(kind);
    if (access(fg.stateFile(g.c_str()).c_str(), F_OK) != 0) {
      why_ = g + " has no " + fg.stateName();
      return;
    }
    table_ = tmp_.file("mounts");
    write_file(table_, kind == FreezerGroup::V1 ? "cgroup " + g + " cgroup rw,relatime,freezer 0 0\n"
                                                : "cgroup2 " + g + " cgroup2 rw,relatime 0 0\n");
    ok_ = true;
  }
  ~PrivateFreezer() {
    if (used_) unsetenv("CV_STARTD_MOUNT_TABLE");
    if (!group_.empty()) remove_group(group_);
  }
  PrivateFreezer(const PrivateFreezer&) = delete;
  PrivateFreezer& operator=(const PrivateFreezer&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // The subgroup (F for the code under test) and the mount table file.
  const std::string& group() const { return group_; }
  const std::string& table() const { return table_; }
  FreezerGroup::Kind kind() const { return kind_; }
  // Sets CV_STARTD_MOUNT_TABLE to the table.
  void use() {
    setenv("CV_STARTD_MOUNT_TABLE", table_.c_str(), 1);
    used_ = true;
  }

  // The mount point of the machine's v1 freezer (v1) or cgroup2 hierarchy.
  static std::string mount_of(bool v1) {
    std::string found;
    FILE* f = setmntent("/proc/mounts", "r");
    if (!f) return found;
    while (mntent* e = getmntent(f)) {
      if (v1 ? hasmntopt(e, "freezer") != nullptr : strcmp(e->mnt_type, "cgroup2") == 0) found = e->mnt_dir;
    }
    endmntent(f);
    return found;
  }
  // The test process's own cgroup2 group, or "".
  static std::string own_v2_group() {
    std::string root = mount_of(false);
    if (root.empty()) return root;
    std::istringstream in(read_file("/proc/self/cgroup"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("0::", 0) == 0) {
        std::string path = line.substr(3);
        return path == "/" ? root : root + path;
      }
    return "";
  }
  // The pids of a group's tasks file.
  static std::vector<int> tasks_of(const std::string& dir) {
    std::vector<int> pids;
    string d = dir.c_str();
    std::istringstream in(read_file(FreezerGroup(FreezerGroup::kindOf(d)).tasksFile(d).c_str()));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) pids.push_back(atoi(line.c_str()));
    return pids;
  }
  // Empties and removes the group at dir and every group below it.
  static void remove_group(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
      std::vector<std::string> subs;
      while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string p = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subs.push_back(p);
      }
      closedir(d);
      for (const std::string& s : subs) remove_group(s);
    }
    string d = dir.c_str();
    FreezerGroup g(FreezerGroup::kindOf(d));
    bool open_failed = false;
    g.writeState(g.stateFile(d), "THAWED", open_failed);
    for (int pid : tasks_of(dir))
      if (pid > 0) kill(pid, SIGKILL);
    eventually([&] { return tasks_of(dir).empty(); }, 10000);
    rmdir(dir.c_str());
  }

 private:
  FreezerGroup::Kind kind_;
  bool ok_ = false;
  bool used_ = false;
  std::string why_;
  std::string group_;
  std::string table_;
  TempDir tmp_{"cvrfreezer"};
};
