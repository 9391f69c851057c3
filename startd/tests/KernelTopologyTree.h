// Test helper: a fixture tree of the kernel's CPU and NUMA node files in a
// temporary directory, and a guard that points the execution daemon's
// kernel root (CV_STARTD_PROC_ROOT) at it for the guard's life.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/testing/TempDir.h"

class KernelTopologyTree {
 public:
  KernelTopologyTree() {
    mkdirs("sys/devices/system/cpu");
    mkdirs("sys/devices/system/node");
  }

  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& rel) const { return dir_.file(rel); }
  std::string cpuPath(int n, const std::string& file) const {
    return path("sys/devices/system/cpu/cpu" + std::to_string(n) + "/" + file);
  }

  // A CPU entry: its core id text (nullptr: no topology, as for an off-line
  // CPU), its online text (nullptr: no online file) and its sibling list
  // (nullptr: none).
  void cpu(int n, const char* core_id, const char* online, const char* siblings = nullptr) {
    std::string base = "sys/devices/system/cpu/cpu" + std::to_string(n);
    mkdirs(base);
    if (core_id || siblings) mkdirs(base + "/topology");
    if (core_id) write(base + "/topology/core_id", core_id);
    if (siblings) write(base + "/topology/thread_siblings_list", siblings);
    if (online) write(base + "/online", online);
  }
  // A NUMA node with links to its CPUs and its meminfo text (nullptr: none).
  void node(int m, const std::vector<int>& cpus, const char* meminfo) {
    std::string base = "sys/devices/system/node/node" + std::to_string(m);
    mkdirs(base);
    for (int n : cpus) {
      std::string link = path(base + "/cpu" + std::to_string(n));
      if (symlink(("../../cpu/cpu" + std::to_string(n)).c_str(), link.c_str()) != 0) ok_ = false;
    }
    if (meminfo) write(base + "/meminfo", meminfo);
  }
  // CPUs 0 .. cpus-1 on cores of `threads` consecutive CPUs (core-major),
  // all online but cpu0 (which has no online file), with their sibling
  // lists, all on node 0 with memory.
  void coreMajor(int cpus, int threads) {
    std::vector<int> all;
    for (int n = 0; n < cpus; ++n) {
      int first = n / threads * threads;
      std::string sib = std::to_string(first) + "-" + std::to_string(first + threads - 1);
      cpu(n, std::to_string(n / threads).c_str(), n == 0 ? nullptr : "1\n",
          threads > 1 ? sib.c_str() : nullptr);
      all.push_back(n);
    }
    node(0, all, "Node 0 MemTotal:       1024 kB\n");
  }

  void write(const std::string& rel, const std::string& text) {
    std::ofstream out(path(rel));
    out << text;
    if (!out) ok_ = false;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(path(rel));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void remove(const std::string& rel) {
    if (::remove(path(rel).c_str()) != 0) ok_ = false;
  }
  void mkdirs(const std::string& rel) {
    std::string p;
    std::stringstream ss(rel);
    std::string part;
    while (std::getline(ss, part, '/')) {
      p += (p.empty() ? "" : "/") + part;
      mkdir(path(p).c_str(), 0755);
    }
  }
  // False when any fixture file could not be made.
  bool ok() const { return ok_ && !dir_.path().empty(); }

 private:
  TempDir dir_{"cputopo"};
  bool ok_ = true;
};

// Points the daemon's kernel root at root while it lives.
class KernelRootGuard {
 public:
  explicit KernelRootGuard(const std::string& root) {
    const char* old = getenv("CV_STARTD_PROC_ROOT");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("CV_STARTD_PROC_ROOT", root.c_str(), 1);
  }
  ~KernelRootGuard() {
    if (had_)
      setenv("CV_STARTD_PROC_ROOT", old_.c_str(), 1);
    else
      unsetenv("CV_STARTD_PROC_ROOT");
  }
  KernelRootGuard(const KernelRootGuard&) = delete;
  KernelRootGuard& operator=(const KernelRootGuard&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};
