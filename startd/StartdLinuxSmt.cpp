// The SMT routines of StartdLinuxPCoreManager: counting the kernel's CPUs,
// nodes and cores, finding the SMT state, and switching sibling threads.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "StartdLinuxPCoreManager.h"
#include "StartdSysFs.h"
#include "util/Debug.h"

namespace {
// The CPUs of each core id of one NUMA node, in CPU order.
struct NodeCores {
  int node = 0;
  std::map<int, std::vector<int>> cpus_of_core;
};

// Reads the core ids of every CPU of every node; false when the node
// directory cannot be opened. Failures are logged in fn's name.
bool read_node_cores(std::vector<NodeCores>& out, const char* fn) {
  out.clear();
  string dir = sysfs::node_dir();
  std::vector<int> nodes;
  int err = 0;
  if (!sysfs::numbered_entries(dir, "node", nodes, err)) {
    dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", fn, dir.c_str(), err);
    return false;
  }
  std::sort(nodes.begin(), nodes.end());
  for (int node : nodes) {
    NodeCores nc;
    nc.node = node;
    string node_dir = dir + string::format("node%d/", node);
    std::vector<int> entries;
    if (!sysfs::numbered_entries(node_dir, "cpu", entries, err)) {
      dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", fn, node_dir.c_str(), err);
      out.push_back(nc);
      continue;
    }
    std::sort(entries.begin(), entries.end());
    for (int n : entries) {
      string core_file = node_dir + string::format("cpu%d/topology/core_id", n);
      int id = -1;
      sysfs::IdRead r = sysfs::read_core_id(core_file, id, err);
      if (r == sysfs::IdRead::OpenFailed)
        dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", fn, core_file.c_str(), err);
      if (r == sysfs::IdRead::ReadFailed)
        dprintfx(D_ALWAYS, "%s:Cannot read file %s. errno = %d.\n", fn, core_file.c_str(), 0);
      if (r == sysfs::IdRead::Ok && id >= 0) nc.cpus_of_core[id].push_back(n);
    }
    out.push_back(nc);
  }
  return true;
}
}  // namespace

int StartdLinuxPCoreManager::findCPUType() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return 2;
  if (ebx == 0x756e6547u) return 1;                      // "Genu"
  if (ebx == 0x68747541u) return static_cast<int>(eax);  // "Auth"
  return 2;
#else
  return 2;
#endif
}

int StartdLinuxPCoreManager::findNumCpus() {
  string dir = sysfs::cpu_dir();
  std::vector<int> cpus;
  int err = 0;
  if (!sysfs::numbered_entries(dir, "cpu", cpus, err)) {
    dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", __PRETTY_FUNCTION__, dir.c_str(), err);
    return 0;
  }
  return static_cast<int>(cpus.size());
}

int StartdLinuxPCoreManager::findNumMcms() {
  string dir = sysfs::node_dir();
  std::vector<int> nodes;
  int err = 0;
  if (!sysfs::numbered_entries(dir, "node", nodes, err)) {
    dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno = %d.\n", __PRETTY_FUNCTION__, dir.c_str(), err);
    return 0;
  }
  return static_cast<int>(nodes.size());
}

int StartdLinuxPCoreManager::findNumCores() {
  std::vector<NodeCores> nodes;
  if (!read_node_cores(nodes, __PRETTY_FUNCTION__)) return 0;
  int cores = 0;
  for (const NodeCores& nc : nodes) {
    for (const auto& core : nc.cpus_of_core) dprintfx(D_FULLDEBUG, "The Core Id is %d.\n", core.first);
    cores += static_cast<int>(nc.cpus_of_core.size());
  }
  return cores;
}

int StartdLinuxPCoreManager::findMaxCoreId() {
  std::vector<NodeCores> nodes;
  int max_id = -1;
  if (!read_node_cores(nodes, __PRETTY_FUNCTION__)) return max_id;
  for (const NodeCores& nc : nodes)
    if (!nc.cpus_of_core.empty()) max_id = std::max(max_id, nc.cpus_of_core.rbegin()->first);
  return max_id;
}

SmtStateType StartdLinuxPCoreManager::findSmtState() {
  const char* fn = __PRETTY_FUNCTION__;
  EffectiveRoot root;
  if (findCPUType() == 0) return SMT_NOT_SUPPORT;
  int mcms = findNumMcms();
  int cores = findNumCores();
  int cpus = findNumCpus();
  int threads = cores >= 1 && cpus >= 1 ? cpus / cores : -1;
  std::vector<NodeCores> nodes;
  read_node_cores(nodes, fn);
  if (cores < 1 || cpus < 1 || cpus == cores) return SMT_NOT_SUPPORT;
  SmtStateType candidate = SMT_ENABLED;
  if (mcms < 1) return candidate;
  bool off_line = false;
  string cpu_dir = sysfs::cpu_dir();
  for (const NodeCores& nc : nodes) {
    for (const auto& core : nc.cpus_of_core) {
      int online = 0;
      for (int n : core.second) {
        string file = cpu_dir + string::format("cpu%d/online", n);
        int err = 0;
        switch (sysfs::read_online(file, err)) {
          case sysfs::Online::NoFile:
          case sysfs::Online::On:
            dprintfx(D_FULLDEBUG, "%s:The cpu %d is ON line.\n", fn, n);
            ++online;
            break;
          case sysfs::Online::Off:
            dprintfx(D_FULLDEBUG, "%s:The cpu %d is off line.\n", fn, n);
            off_line = true;
            break;
          case sysfs::Online::ReadFailed:
            dprintfx(D_ALWAYS, "%s:Cannot read file %s, errno=%d.\n", fn, file.c_str(), err);
            break;
        }
      }
      if (online == 1)
        candidate = SMT_DISABLED;
      else if (online >= 2 && online < threads)
        candidate = SMT_SMT2;
    }
  }
  return off_line ? SMT_DISABLED : candidate;
}

int StartdLinuxPCoreManager::setSmtState(char mode, SmtStateType state) {
  const char* fn = __PRETTY_FUNCTION__;
  EffectiveRoot root;
  int cores = findNumCores();
  int cpus = findNumCpus();
  if (cores < 1 || cpus < 1 || cores == cpus) return 1;
  int threads = cpus / cores;
  int limit = state == SMT_SMT2 ? threads / 2 : threads;

  string cpu_dir = sysfs::cpu_dir();
  std::vector<int> entries;
  int err = 0;
  if (!sysfs::numbered_entries(cpu_dir, "cpu", entries, err)) return 1;
  std::sort(entries.begin(), entries.end());
  // Each sibling's place within its core from the kernel's sibling lists;
  // a core seen whole is remembered for when its siblings are off line.
  for (int n : entries) {
    std::vector<int> siblings;
    if (!sysfs::read_cpu_list(cpu_dir + string::format("cpu%d/topology/thread_siblings_list", n), siblings))
      continue;
    std::sort(siblings.begin(), siblings.end());
    if (static_cast<int>(siblings.size()) < threads) continue;
    for (size_t t = 0; t < siblings.size(); ++t) thread_of_[siblings[t]] = static_cast<int>(t);
  }
  int answer = 1;
  for (int n : entries) {
    auto known = thread_of_.find(n);
    if (known == thread_of_.end() && n >= cores * threads) continue;
    int t = known != thread_of_.end() ? known->second : n % threads;
    if (t == 0) continue;
    char c = t < limit ? mode : '0';
    string file = cpu_dir + string::format("cpu%d/online", n);
    int rc = sysfs::write_online(file, c, err);
    if (rc == -1) {
      dprintfx(D_ALWAYS, "%s:Cannot open file %s. errno=%d.\n", fn, file.c_str(), err);
      answer = 0;
    } else if (rc == -2) {
      dprintfx(D_ALWAYS, "%s:Cannot write file %s. errno=%d.\n", fn, file.c_str(), err);
      answer = 0;
    } else {
      dprintfx(D_FULLDEBUG, "%s:The cpu %d state is changes to %s.\n", fn, n, c == '1' ? "ON" : "OFF");
    }
  }
  return answer;
}
